// 7-Zip's AES coder (7zAES, method 06F10701): AES-256 in CBC mode, the key SHA-256 over
// 2^19 rounds of (salt, the password in UTF-16LE, the round's number as 8 bytes
// little-endian), the data padded with zeros to whole 16-byte blocks. The builder writes
// no salt and a random 16-byte IV per stream, as 7-Zip does, so one key serves every
// block and the header.
#pragma once

#include <stdint.h>

#include <string>

#include "make_sfx/bytes.h"
#include "make_sfx/sevenz_header.h"

const size_t SEVEN_AES_BLOCK = 16;

struct SevenKey {
  uint8_t key[32];
};

// Derives the key from a UTF-8 password (a slow step on purpose: 2^19 hashes).
SevenKey seven_key(const std::string& password);

// One encrypted stream: the coder (method ID and properties with a fresh IV) and the
// cipher at work.
struct SevenAes {
  void* cipher;                      // AES-256 over single blocks (aes_primitives.h)
  uint8_t chain[SEVEN_AES_BLOCK];    // the last block made: CBC's next input mask
  uint8_t partial[SEVEN_AES_BLOCK];  // bytes not yet a whole block
  size_t held;
};

SevenCoder seven_aes_begin(SevenAes& a, const SevenKey& key);
// Encrypts `n` bytes onto `out` (whole blocks only; the rest waits).
void seven_aes_apply(SevenAes& a, const uint8_t* data, size_t n, Bytes& out);
// The last block, padded with zeros, onto `out`; frees the cipher.
void seven_aes_finish(SevenAes& a, Bytes& out);

// `n` bytes as the AES coder packs them: rounded up to whole blocks.
inline uint64_t seven_aes_size(uint64_t n) { return (n + SEVEN_AES_BLOCK - 1) / SEVEN_AES_BLOCK * SEVEN_AES_BLOCK; }
