/*
 * Implements the 7zAES coder. seven_key derives the key once; then each stream calls
 * seven_aes_begin for a fresh IV and its coder record, seven_aes_apply any number of times, and
 * seven_aes_finish once. SevenAes carries the CBC chain and a partial block between apply calls,
 * so callers may split the data at any byte.
 */
#include "make_sfx/sevenz_aes.h"

#include <string.h>

#include <algorithm>

#include "make_sfx/aes_primitives.h"
#include "make_sfx/failure.h"
#include "make_sfx/random_source.h"

namespace {

const unsigned CYCLES_POWER = 19;
const uint8_t AES_METHOD[4] = {0x06, 0xF1, 0x07, 0x01};
// Properties: the cycles' power with bit 6 "an IV follows", then (salt size - 1) << 4 |
// (IV size - 1) without the bits the first byte gave: no salt, 16 bytes of IV.
const uint8_t HAS_IV = 0x40;
const uint8_t IV_SIZE_LOW = SEVEN_AES_BLOCK - 1;

Bytes utf16le(const std::string& text) {
  Bytes out;
  put_utf16_text(out, text);
  return out;
}

}  // namespace

SevenKey seven_key(const std::string& password) {
  Bytes text = utf16le(password);
  // Runs of (password, the round's number) hashed in batches: 2^19 rounds in one digest.
  const size_t run_size = text.size() + 8, batch = 1024;
  Bytes runs(run_size * batch);
  void* sha = sha256_start();
  if (!sha) refuse(std::string(CRYPTO_LIBRARY) + " cannot start SHA-256");
  bool good = true;
  for (uint64_t i = 0; i < (uint64_t(1) << CYCLES_POWER); i += batch) {
    for (size_t r = 0; r < batch; ++r) {
      uint8_t* run = runs.data() + r * run_size;
      memcpy(run, text.data(), text.size());
      for (int k = 0; k < 8; ++k) run[text.size() + k] = uint8_t((i + r) >> (8 * k));
    }
    // A failed update is remembered rather than stopping the loop, and it is refused only after
    // the digest is finished.
    good = good && sha256_update(sha, runs.data(), runs.size());
  }
  SevenKey key;
  if (!sha256_finish(sha, key.key) || !good) refuse(std::string(CRYPTO_LIBRARY) + " failed in SHA-256");
  return key;
}

SevenCoder seven_aes_begin(SevenAes& a, const SevenKey& key) {
  uint8_t iv[SEVEN_AES_BLOCK];
  random_fill(iv, sizeof iv);
  a.cipher = ecb_start(key.key);
  a.held = 0;
  if (!a.cipher) refuse(std::string(CRYPTO_LIBRARY) + " cannot start AES-256");
  memcpy(a.chain, iv, sizeof iv);
  SevenCoder coder{Bytes(AES_METHOD, AES_METHOD + sizeof AES_METHOD),
                   Bytes{uint8_t(CYCLES_POWER | HAS_IV), IV_SIZE_LOW}};
  coder.properties.insert(coder.properties.end(), iv, iv + sizeof iv);
  return coder;
}

namespace {

// CBC: each block masked with the block made before it, then encrypted.
void encrypt_block(SevenAes& a, const uint8_t* in, Bytes& out) {
  uint8_t block[SEVEN_AES_BLOCK];
  for (size_t i = 0; i < SEVEN_AES_BLOCK; ++i) block[i] = uint8_t(in[i] ^ a.chain[i]);
  if (!ecb_encrypt(a.cipher, block, a.chain, SEVEN_AES_BLOCK))
    refuse(std::string(CRYPTO_LIBRARY) + " failed in AES-256");
  out.insert(out.end(), a.chain, a.chain + SEVEN_AES_BLOCK);
}

}  // namespace

void seven_aes_apply(SevenAes& a, const uint8_t* data, size_t n, Bytes& out) {
  out.reserve(out.size() + a.held + n);
  while (n) {
    size_t fill = std::min(n, SEVEN_AES_BLOCK - a.held);
    memcpy(a.partial + a.held, data, fill);
    a.held += fill, data += fill, n -= fill;
    // With fewer than 16 bytes held, they wait for the next call or for finish. For example, with
    // 10 held and 20 given, one block is written and 14 bytes stay held.
    if (a.held < SEVEN_AES_BLOCK) return;
    encrypt_block(a, a.partial, out);
    a.held = 0;
  }
}

void seven_aes_finish(SevenAes& a, Bytes& out) {
  if (a.held) {
    memset(a.partial + a.held, 0, SEVEN_AES_BLOCK - a.held);
    encrypt_block(a, a.partial, out);
    a.held = 0;
  }
  ecb_end(a.cipher);
  a.cipher = nullptr;
}
