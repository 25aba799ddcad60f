// The cryptography of WinZip AES on Windows (aes_primitives.h): the system's CNG
// (bcrypt.dll, Windows 7 or later), as the self-extractor decrypts. The providers are
// opened once and shared by the compressing threads; keys and hashes are per entry.
#include "make_sfx/aes_primitives.h"

#include <windows.h>
#include <bcrypt.h>

// The library name a caller puts in its refusal when a primitive fails.
const char CRYPTO_LIBRARY[] = "CNG";

namespace {

// A handle stays nullptr when its provider fails to open; each function checks its own handle, so
// one failure disables only the functions that depend on it.
struct Providers {
  BCRYPT_ALG_HANDLE aes = nullptr;   // AES in ECB
  BCRYPT_ALG_HANDLE hmac = nullptr;  // SHA-1 for HMAC (and PBKDF2)
  BCRYPT_ALG_HANDLE sha256 = nullptr;
};

// NTSTATUS success and informational codes are non-negative; error codes are negative.
bool ok(NTSTATUS status) { return status >= 0; }

// A function-local static is initialised once, safely across threads, on the first call. The
// handles are never closed.
const Providers& providers() {
  static const Providers opened = [] {
    Providers p;
    // ECB is set on the provider, so every key generated from it encrypts without chaining or an
    // IV.
    if (!ok(BCryptOpenAlgorithmProvider(&p.aes, BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
        !ok(BCryptSetProperty(p.aes, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                              sizeof BCRYPT_CHAIN_MODE_ECB, 0)))
      p.aes = nullptr;
    // The HMAC flag lets BCryptCreateHash take a key, and BCryptDeriveKeyPBKDF2 requires a PRF
    // provider opened with this flag.
    if (!ok(BCryptOpenAlgorithmProvider(&p.hmac, BCRYPT_SHA1_ALGORITHM, nullptr,
                                        BCRYPT_ALG_HANDLE_HMAC_FLAG)))
      p.hmac = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&p.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      p.sha256 = nullptr;
    return p;
  }();
  return opened;
}

}  // namespace

bool pbkdf2_sha1(const std::string& password, const uint8_t* salt, size_t salt_size,
                 unsigned iterations, uint8_t* out, size_t out_size) {
  BCRYPT_ALG_HANDLE hmac = providers().hmac;
  // Only the password's bytes are passed, without a terminator.
  return hmac && ok(BCryptDeriveKeyPBKDF2(hmac, (PUCHAR)password.data(), ULONG(password.size()),
                                          (PUCHAR)salt, ULONG(salt_size), iterations, out,
                                          ULONG(out_size), 0));
}

void* ecb_start(const uint8_t key[32]) {
  BCRYPT_KEY_HANDLE handle = nullptr;
  // A null key-object buffer with size 0 lets CNG allocate the key object itself. The key handle
  // is returned as an opaque pointer.
  if (!providers().aes ||
      !ok(BCryptGenerateSymmetricKey(providers().aes, &handle, nullptr, 0, (PUCHAR)key, 32, 0)))
    return nullptr;
  return handle;
}

bool ecb_encrypt(void* cipher, const uint8_t* in, uint8_t* out, size_t n) {
  ULONG made = 0;
  // With no IV and no padding flag, n must be whole blocks, and success also requires exactly n
  // bytes out.
  return ok(BCryptEncrypt(static_cast<BCRYPT_KEY_HANDLE>(cipher), (PUCHAR)in, ULONG(n), nullptr, nullptr,
                          0, out, ULONG(n), &made, 0)) &&
         made == n;
}

// ecb_start may have returned nullptr, so a null handle is skipped.
void ecb_end(void* cipher) {
  if (cipher) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(cipher));
}

void* hmac_start(const uint8_t* key, size_t key_size) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Because the provider was opened with the HMAC flag, these key bytes become the HMAC key.
  if (!providers().hmac ||
      !ok(BCryptCreateHash(providers().hmac, &hash, nullptr, 0, (PUCHAR)key, ULONG(key_size), 0)))
    return nullptr;
  return hash;
}

bool hmac_update(void* mac, const uint8_t* data, size_t n) {
  return ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(mac), (PUCHAR)data, ULONG(n), 0));
}

bool hmac_finish(void* mac, uint8_t code[20]) {
  BCRYPT_HASH_HANDLE hash = static_cast<BCRYPT_HASH_HANDLE>(mac);
  // The hash handle is destroyed whether or not finishing succeeds.
  bool done = ok(BCryptFinishHash(hash, code, 20, 0));
  BCryptDestroyHash(hash);
  return done;
}

void* sha256_start() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!providers().sha256 ||
      !ok(BCryptCreateHash(providers().sha256, &hash, nullptr, 0, nullptr, 0, 0)))
    return nullptr;
  return hash;
}

bool sha256_update(void* hash, const uint8_t* data, size_t n) {
  return ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash), (PUCHAR)data, ULONG(n), 0));
}

bool sha256_finish(void* hash, uint8_t digest[32]) {
  BCRYPT_HASH_HANDLE h = static_cast<BCRYPT_HASH_HANDLE>(hash);
  // The hash handle is destroyed whether or not finishing succeeds.
  bool done = ok(BCryptFinishHash(h, digest, 32, 0));
  BCryptDestroyHash(h);
  return done;
}
