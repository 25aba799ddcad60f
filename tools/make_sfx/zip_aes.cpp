#include "make_sfx/zip_aes.h"

#include <string.h>

#include <algorithm>

#include "make_sfx/aes_primitives.h"
#include "make_sfx/failure.h"
#include "make_sfx/random_source.h"
#include "make_sfx/zip_check.h"

namespace {

enum {
  STRENGTH_256 = 3,
  KEY_SIZE = 32,
  SALT_SIZE = 16,
  BLOCK = 16,
  PBKDF2_ITERATIONS = 1000,
  AE_2 = 2,
  VENDOR = 0x4541,  // "AE"
  BATCH_BLOCKS = 4096,
};

// CTR with WinZip's counter: the block number from 1, little-endian in the counter block,
// which the libraries' own CTR modes (big-endian) do not offer. So the counter blocks are
// enciphered in ECB, a batch at a time, and the result is XORed into the data.
void apply_key_stream(AesWriter& w, uint8_t* data, size_t n) {
  std::vector<uint8_t> counters(BATCH_BLOCKS * BLOCK), stream(counters.size());
  size_t at = 0;
  while (at < n && w.used < BLOCK) data[at++] ^= w.stream[w.used++];
  while (at < n) {
    size_t blocks = std::min<size_t>(BATCH_BLOCKS, (n - at + BLOCK - 1) / BLOCK);
    for (size_t b = 0; b < blocks; ++b, ++w.counter)
      for (int i = 0; i < BLOCK; ++i) counters[b * BLOCK + i] = i < 8 ? uint8_t(w.counter >> (8 * i)) : 0;
    if (!ecb_encrypt(w.cipher, counters.data(), stream.data(), blocks * BLOCK))
      refuse(std::string(CRYPTO_LIBRARY) + " failed to encrypt");
    size_t take = std::min(blocks * BLOCK, n - at);
    for (size_t i = 0; i < take; ++i) data[at + i] ^= stream[i];
    at += take;
    // A block cut short: the rest of its key stream serves the next piece.
    w.used = unsigned(take % BLOCK == 0 ? BLOCK : take % BLOCK);
    memcpy(w.stream, stream.data() + (blocks - 1) * BLOCK, BLOCK);
  }
}

}  // namespace

bool aes_field_of(const Bytes& zip, uint64_t at, uint64_t length, AesField& field) {
  uint64_t data, size;
  if (!find_extra_field(zip, at, length, EXTRA_AES, data, size) || size < AES_FIELD_SIZE) return false;
  field.version = get16(zip, data);
  field.strength = zip[data + 4];
  field.method = get16(zip, data + 5);
  return (field.version == 1 || field.version == AE_2) && get16(zip, data + 2) == VENDOR &&
         field.strength >= 1 && field.strength <= STRENGTH_256;
}

Bytes aes_begin(AesWriter& w, const std::string& password) {
  uint8_t salt[SALT_SIZE];
  random_fill(salt, SALT_SIZE);
  // AES key, HMAC key, verifier.
  uint8_t derived[2 * KEY_SIZE + AES_VERIFIER_SIZE];
  if (!pbkdf2_sha1(password, salt, SALT_SIZE, PBKDF2_ITERATIONS, derived, sizeof derived))
    refuse(std::string(CRYPTO_LIBRARY) + " failed to derive the keys");
  void* cipher = ecb_start(derived);
  if (!cipher) refuse(std::string(CRYPTO_LIBRARY) + " failed to set up AES");
  void* mac = hmac_start(derived + KEY_SIZE, KEY_SIZE);
  if (!mac) refuse(std::string(CRYPTO_LIBRARY) + " failed to set up HMAC-SHA1");
  w.cipher = cipher;
  w.mac = mac;
  w.counter = 1;
  w.used = BLOCK;
  Bytes head(salt, salt + SALT_SIZE);
  head.insert(head.end(), derived + 2 * KEY_SIZE, derived + 2 * KEY_SIZE + AES_VERIFIER_SIZE);
  return head;
}

void aes_apply(AesWriter& w, uint8_t* data, size_t n) {
  apply_key_stream(w, data, n);
  if (!hmac_update(w.mac, data, n)) refuse(std::string(CRYPTO_LIBRARY) + " failed to authenticate");
}

Bytes aes_finish(AesWriter& w) {
  uint8_t code[20];
  if (!hmac_finish(w.mac, code)) refuse(std::string(CRYPTO_LIBRARY) + " failed to authenticate");
  ecb_end(w.cipher);
  w.mac = w.cipher = nullptr;
  return Bytes(code, code + AES_MAC_SIZE);
}

Bytes aes_extra_field(uint16_t method) {
  Bytes field;
  append16(field, EXTRA_AES);
  append16(field, AES_FIELD_SIZE);
  append16(field, AE_2);
  append16(field, VENDOR);
  field.push_back(STRENGTH_256);
  append16(field, method);
  return field;
}
