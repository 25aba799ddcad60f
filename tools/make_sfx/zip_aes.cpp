#include "make_sfx/zip_aes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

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
// which OpenSSL's own CTR mode (big-endian) does not offer. So the counter blocks are
// enciphered in ECB, a batch at a time, and the result is XORed into the data.
void apply_key_stream(const uint8_t* key, Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
    refuse("OpenSSL failed to set up AES");
  std::vector<uint8_t> counters(BATCH_BLOCKS * BLOCK), stream(counters.size());
  uint64_t counter = 1;
  for (size_t at = 0; at < data.size(); at += stream.size()) {
    for (size_t b = 0; b < BATCH_BLOCKS; ++b, ++counter)
      for (int i = 0; i < BLOCK; ++i) counters[b * BLOCK + i] = i < 8 ? uint8_t(counter >> (8 * i)) : 0;
    int made = 0;
    if (EVP_EncryptUpdate(ctx, stream.data(), &made, counters.data(), int(counters.size())) != 1)
      refuse("OpenSSL failed to encrypt");
    size_t n = std::min(stream.size(), data.size() - at);
    for (size_t i = 0; i < n; ++i) data[at + i] ^= stream[i];
  }
  EVP_CIPHER_CTX_free(ctx);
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

Bytes aes_encrypt_entry(const Bytes& data, const std::string& password) {
  uint8_t salt[SALT_SIZE];
  random_fill(salt, SALT_SIZE);
  // AES key, HMAC key, verifier.
  uint8_t derived[2 * KEY_SIZE + AES_VERIFIER_SIZE];
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, SALT_SIZE, PBKDF2_ITERATIONS,
                        EVP_sha1(), sizeof derived, derived) != 1)
    refuse("OpenSSL failed to derive the keys");
  Bytes body = data;
  apply_key_stream(derived, body);
  uint8_t code[EVP_MAX_MD_SIZE];
  unsigned code_size = 0;
  if (!HMAC(EVP_sha1(), derived + KEY_SIZE, KEY_SIZE, body.data(), body.size(), code, &code_size))
    refuse("OpenSSL failed to authenticate");
  Bytes out(salt, salt + SALT_SIZE);
  out.insert(out.end(), derived + 2 * KEY_SIZE, derived + 2 * KEY_SIZE + AES_VERIFIER_SIZE);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), code, code + AES_MAC_SIZE);
  return out;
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
