// WinZip AES encryption (AE-2 with AES-256, after WinZip's "AES Encryption Information"
// note), the strong method the stub decrypts through the system's cryptography. The
// cryptography (aes_primitives.h): PBKDF2-HMAC-SHA1 with 1,000 iterations turns the
// password and a random 16-byte salt into the AES key, the HMAC key and a two-byte
// password verifier; the data is AES-256 in CTR mode with WinZip's little-endian counter
// from 1; HMAC-SHA1 over the encrypted data, cut to 10 bytes, authenticates it.
#pragma once

#include <string>

#include "make_sfx/bytes.h"

enum {
  METHOD_AES = 99,
  EXTRA_AES = 0x9901,
  AES_FIELD_SIZE = 7,       // version, vendor "AE", strength, method
  AES_VERIFIER_SIZE = 2,
  AES_MAC_SIZE = 10,
  VERSION_AES = 51,         // "version needed to extract" of AES entries
};

// The salt size of a strength (1, 2, 3: AES-128, -192, -256): 8, 12 or 16 bytes.
inline uint32_t aes_salt_size(uint32_t strength) { return 4 * (strength + 1); }

// An entry's AES extra field, as read by aes_field_of.
struct AesField {
  uint16_t version;   // 1: AE-1 (CRC kept), 2: AE-2 (CRC 0)
  uint8_t strength;   // 1..3
  uint16_t method;    // the compression method inside
};

// The AES field among the extra field's `length` bytes at `at`: false when there is none
// or it is short, names another vendor, or an unknown version or strength.
bool aes_field_of(const Bytes& zip, uint64_t at, uint64_t length, AesField& field);

// Encrypts one AE-2 AES-256 entry as its data goes by: aes_begin answers what comes
// first (salt and verifier), aes_apply encrypts each following piece in place, and
// aes_finish answers the authentication code that ends the entry's data.
struct AesWriter {
  void* cipher;           // AES-256 in ECB (ecb_start), enciphering the counter blocks
  void* mac;              // HMAC-SHA1 over the encrypted data (hmac_start)
  uint64_t counter;       // the next counter block's number (from 1)
  uint8_t stream[16];     // the key stream of the current block ...
  unsigned used;          // ... of which this many bytes are spent
};
Bytes aes_begin(AesWriter& w, const std::string& password);
void aes_apply(AesWriter& w, uint8_t* data, size_t n);
Bytes aes_finish(AesWriter& w);

// What aes_begin answers: the 16-byte salt of AES-256 and the verifier.
const uint32_t AES_256_HEAD_SIZE = 16 + AES_VERIFIER_SIZE;
// The extra field (id, size, body) of an AE-2 AES-256 entry whose data is `method`.
Bytes aes_extra_field(uint16_t method);
