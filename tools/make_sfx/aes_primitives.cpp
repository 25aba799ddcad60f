// The cryptography of WinZip AES on Linux (aes_primitives.h): OpenSSL's libcrypto.
#include "make_sfx/aes_primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

// The library name a caller puts in its refusal when a primitive fails.
const char CRYPTO_LIBRARY[] = "OpenSSL";

bool pbkdf2_sha1(const std::string& password, const uint8_t* salt, size_t salt_size,
                 unsigned iterations, uint8_t* out, size_t out_size) {
  // OpenSSL returns 1 on success; the sizes and iteration count are narrowed to int for this call.
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(salt_size), int(iterations),
                           EVP_sha1(), int(out_size), out) == 1;
}

// Padding is switched off, so each update encrypts exactly the blocks it is given and nothing is
// held back for a final call. On failure EVP_CIPHER_CTX_free also accepts a null context.
void* ecb_start(const uint8_t key[32]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1)
    return ctx;
  EVP_CIPHER_CTX_free(ctx);
  return nullptr;
}

bool ecb_encrypt(void* cipher, const uint8_t* in, uint8_t* out, size_t n) {
  int made = 0;
  // With padding off and input made of whole 16-byte blocks, the call writes n bytes to out.
  return EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(cipher), out, &made, in, int(n)) == 1;
}

void ecb_end(void* cipher) { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(cipher)); }

// The context holds its own reference to the fetched HMAC, so the fetched handle is freed
// immediately. SHA-1 is chosen through the "digest" parameter, and the name is kept in a writable
// array for the parameter constructor.
void* hmac_start(const uint8_t* key, size_t key_size) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  if (mac && EVP_MAC_init(mac, key, key_size, params) == 1) return mac;
  EVP_MAC_CTX_free(mac);
  return nullptr;
}

bool hmac_update(void* mac, const uint8_t* data, size_t n) {
  return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(mac), data, n) == 1;
}

// Finishes into a buffer of the largest digest size and succeeds only if exactly 20 bytes come
// out. The context is freed on every path, so the handle cannot be used again.
bool hmac_finish(void* mac, uint8_t code[20]) {
  uint8_t whole[EVP_MAX_MD_SIZE];
  size_t size = 0;
  EVP_MAC_CTX* ctx = static_cast<EVP_MAC_CTX*>(mac);
  bool ok = EVP_MAC_final(ctx, whole, &size, sizeof whole) == 1 && size == 20;
  EVP_MAC_CTX_free(ctx);
  for (size_t i = 0; ok && i < 20; ++i) code[i] = whole[i];
  return ok;
}

void* sha256_start() {
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  if (hash && EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) == 1) return hash;
  EVP_MD_CTX_free(hash);
  return nullptr;
}

bool sha256_update(void* hash, const uint8_t* data, size_t n) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hash), data, n) == 1;
}

// The context is freed whether or not finalising succeeds.
bool sha256_finish(void* hash, uint8_t digest[32]) {
  EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(hash);
  bool done = EVP_DigestFinal_ex(ctx, digest, nullptr) == 1;
  EVP_MD_CTX_free(ctx);
  return done;
}
