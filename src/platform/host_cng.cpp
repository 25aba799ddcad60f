// Host stand-ins for the CNG calls the program looks up in bcrypt.dll, computed with
// OpenSSL's libcrypto, so host tests check real bytes. They keep the rules of CNG that the
// program could break unnoticed elsewhere: PBKDF2 and keyed hashes need a SHA-1 provider
// opened with the HMAC flag, an AES provider chains blocks (CBC) until its chaining mode is
// set to ECB and a key keeps the mode its provider had when the key was made, AES takes
// whole blocks only, a CBC decryption hands back its IV advanced to the last ciphertext
// block, a plain SHA-256 hash takes no secret, and every handle must be valid. The library itself is offered, or
// not, or without PBKDF2 (as on Windows Vista), as a test chooses.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host_control.h"

namespace {

const NTSTATUS STATUS_SUCCESS = 0;
const NTSTATUS STATUS_INVALID_HANDLE = NTSTATUS(0xC0000008);
const NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000D);
const NTSTATUS STATUS_NOT_FOUND = NTSTATUS(0xC0000225);
const NTSTATUS STATUS_INVALID_BUFFER_SIZE = NTSTATUS(0xC0000206);
const NTSTATUS STATUS_NOT_SUPPORTED = NTSTATUS(0xC00000BB);
const ULONG AES_BLOCK = 16;
const ULONG SHA1_SIZE = 20;
const ULONG SHA256_SIZE = 32;

enum Kind { SHA1_PROVIDER, SHA256_PROVIDER, AES_PROVIDER, AES_KEY, HMAC_HASH, SHA256_HASH };

struct Object {
  Kind kind;
  bool hmac = false;               // SHA-1 provider: opened with the HMAC flag
  bool ecb = false;                // AES provider or key: chaining mode ECB (else CBC)
  std::vector<uint8_t> secret;     // key bytes
  EVP_MAC_CTX* mac = nullptr;      // HMAC under way
  EVP_MD_CTX* digest = nullptr;    // SHA-256 under way
};

struct CngState {
  CngOffer offer = CNG_OFFERED;
  std::set<Object*> objects;
  int encrypt_calls = 0;
};

CngState& cng() {
  static CngState s;
  return s;
}

Object* object_of(void* handle, Kind kind) {
  Object* o = static_cast<Object*>(handle);
  return cng().objects.count(o) && o->kind == kind ? o : nullptr;
}

Object* make_object(Kind kind) {
  Object* o = new Object();
  o->kind = kind;
  cng().objects.insert(o);
  return o;
}

void destroy_object(Object* o) {
  if (o->mac) EVP_MAC_CTX_free(o->mac);
  if (o->digest) EVP_MD_CTX_free(o->digest);
  cng().objects.erase(o);
  delete o;
}

void forget_everything() {
  while (!cng().objects.empty()) destroy_object(*cng().objects.begin());
  cng() = CngState();
}

bool registered = (host_add_reset_hook(forget_everything), true);

bool same_text(LPCWSTR a, const char16_t* b) {
  if (!a) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

const EVP_CIPHER* aes_cipher(const Object& key) {
  switch (key.secret.size()) {
    case 16: return key.ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24: return key.ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    default: return key.ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  }
}

NTSTATUS WINAPI host_BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id,
                                                      LPCWSTR, ULONG flags) {
  if (!algorithm) return STATUS_INVALID_PARAMETER;
  if (same_text(id, BCRYPT_SHA1_ALGORITHM)) {
    Object* o = make_object(SHA1_PROVIDER);
    o->hmac = (flags & BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0;
    *algorithm = o;
  } else if (same_text(id, BCRYPT_SHA256_ALGORITHM) && flags == 0) {
    *algorithm = make_object(SHA256_PROVIDER);
  } else if (same_text(id, BCRYPT_AES_ALGORITHM) && flags == 0) {
    *algorithm = make_object(AES_PROVIDER);
  } else {
    return STATUS_NOT_FOUND;
  }
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI host_BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input,
                                            ULONG size, ULONG) {
  Object* o = object_of(object, AES_PROVIDER);
  if (!o) o = object_of(object, AES_KEY);
  if (!o) return STATUS_INVALID_HANDLE;
  if (!same_text(property, BCRYPT_CHAINING_MODE)) return STATUS_NOT_SUPPORTED;
  const LPCWSTR mode = reinterpret_cast<LPCWSTR>(input);
  // The size counts the terminator, as sizeof of the constant does.
  if (size % 2 || size < 2 || mode[size / 2 - 1] != 0) return STATUS_INVALID_PARAMETER;
  if (same_text(mode, BCRYPT_CHAIN_MODE_ECB))
    o->ecb = true;
  else if (same_text(mode, BCRYPT_CHAIN_MODE_CBC))
    o->ecb = false;
  else
    return STATUS_NOT_SUPPORTED;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI host_BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE prf, PUCHAR password,
                                                ULONG password_size, PUCHAR salt,
                                                ULONG salt_size, ULONGLONG iterations,
                                                PUCHAR derived, ULONG derived_size, ULONG flags) {
  Object* o = object_of(prf, SHA1_PROVIDER);
  if (!o) return STATUS_INVALID_HANDLE;
  if (!o->hmac || flags || !iterations || !derived) return STATUS_INVALID_PARAMETER;
  int done = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), int(password_size), salt,
                               int(salt_size), int(iterations), EVP_sha1(), int(derived_size),
                               derived);
  return done == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS WINAPI host_BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm,
                                                     BCRYPT_KEY_HANDLE* key, PUCHAR, ULONG,
                                                     PUCHAR secret, ULONG secret_size, ULONG) {
  Object* provider = object_of(algorithm, AES_PROVIDER);
  if (!provider) return STATUS_INVALID_HANDLE;
  if (!key || (secret_size != 16 && secret_size != 24 && secret_size != 32))
    return STATUS_INVALID_PARAMETER;
  Object* o = make_object(AES_KEY);
  o->ecb = provider->ecb;
  o->secret.assign(secret, secret + secret_size);
  *key = o;
  return STATUS_SUCCESS;
}

// Without an IV a chained mode starts from zeros, block by block from the call's start.
NTSTATUS WINAPI host_BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG input_size,
                                       void* padding, PUCHAR, ULONG, PUCHAR output,
                                       ULONG output_size, ULONG* result_size, ULONG flags) {
  Object* o = object_of(key, AES_KEY);
  if (!o) return STATUS_INVALID_HANDLE;
  if (padding || flags || !result_size) return STATUS_INVALID_PARAMETER;
  if (input_size % AES_BLOCK) return STATUS_INVALID_BUFFER_SIZE;
  if (output_size < input_size) return STATUS_INVALID_BUFFER_SIZE;
  ++cng().encrypt_calls;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t zero_iv[AES_BLOCK] = {};
  int written = 0;
  bool ok = EVP_EncryptInit_ex(ctx, aes_cipher(*o), nullptr, o->secret.data(), zero_iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, output, &written, input, int(input_size)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return STATUS_INVALID_PARAMETER;
  *result_size = ULONG(written);
  return STATUS_SUCCESS;
}

// CBC starts from `iv` (16 bytes) and leaves the last ciphertext block in it, so that the
// next call goes on with the chain; ECB takes no IV.
NTSTATUS WINAPI host_BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG input_size,
                                   void* padding, PUCHAR iv, ULONG iv_size, PUCHAR output,
                                   ULONG output_size, ULONG* result_size, ULONG flags) {
  Object* o = object_of(key, AES_KEY);
  if (!o) return STATUS_INVALID_HANDLE;
  if (padding || flags || !result_size) return STATUS_INVALID_PARAMETER;
  if (o->ecb ? iv != nullptr : !iv || iv_size != AES_BLOCK) return STATUS_INVALID_PARAMETER;
  if (input_size % AES_BLOCK) return STATUS_INVALID_BUFFER_SIZE;
  if (output_size < input_size) return STATUS_INVALID_BUFFER_SIZE;
  uint8_t next_iv[AES_BLOCK] = {};
  if (iv && input_size) memcpy(next_iv, input + input_size - AES_BLOCK, AES_BLOCK);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  bool ok = EVP_DecryptInit_ex(ctx, aes_cipher(*o), nullptr, o->secret.data(), iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, output, &written, input, int(input_size)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return STATUS_INVALID_PARAMETER;
  if (iv && input_size) memcpy(iv, next_iv, AES_BLOCK);
  *result_size = ULONG(written);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI host_BCryptDestroyKey(BCRYPT_KEY_HANDLE key) {
  Object* o = object_of(key, AES_KEY);
  if (!o) return STATUS_INVALID_HANDLE;
  destroy_object(o);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI host_BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                                           PUCHAR, ULONG, PUCHAR secret, ULONG secret_size,
                                           ULONG) {
  if (object_of(algorithm, SHA256_PROVIDER)) {
    if (!hash || secret) return STATUS_INVALID_PARAMETER;
    Object* o = make_object(SHA256_HASH);
    o->digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(o->digest, EVP_sha256(), nullptr);
    *hash = o;
    return STATUS_SUCCESS;
  }
  Object* provider = object_of(algorithm, SHA1_PROVIDER);
  if (!provider) return STATUS_INVALID_HANDLE;
  // Only keyed hashes are made here: a plain SHA-1 would need no secret.
  if (!hash || !provider->hmac || !secret) return STATUS_INVALID_PARAMETER;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx, secret, secret_size, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return STATUS_INVALID_PARAMETER;
  }
  Object* o = make_object(HMAC_HASH);
  o->mac = ctx;
  *hash = o;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI host_BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG input_size,
                                         ULONG) {
  if (Object* o = object_of(hash, SHA256_HASH))
    return EVP_DigestUpdate(o->digest, input, input_size) == 1 ? STATUS_SUCCESS
                                                               : STATUS_INVALID_PARAMETER;
  Object* o = object_of(hash, HMAC_HASH);
  if (!o) return STATUS_INVALID_HANDLE;
  return EVP_MAC_update(o->mac, input, input_size) == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// CNG answers the whole digest or nothing: a buffer of another size is refused.
NTSTATUS WINAPI host_BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output,
                                           ULONG output_size, ULONG) {
  if (Object* o = object_of(hash, SHA256_HASH)) {
    if (output_size != SHA256_SIZE) return STATUS_INVALID_PARAMETER;
    return EVP_DigestFinal_ex(o->digest, output, nullptr) == 1 ? STATUS_SUCCESS
                                                               : STATUS_INVALID_PARAMETER;
  }
  Object* o = object_of(hash, HMAC_HASH);
  if (!o) return STATUS_INVALID_HANDLE;
  if (output_size != SHA1_SIZE) return STATUS_INVALID_PARAMETER;
  size_t written = 0;
  return EVP_MAC_final(o->mac, output, &written, output_size) == 1 ? STATUS_SUCCESS
                                                                   : STATUS_INVALID_PARAMETER;
}

NTSTATUS WINAPI host_BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  Object* o = object_of(hash, HMAC_HASH);
  if (!o) o = object_of(hash, SHA256_HASH);
  if (!o) return STATUS_INVALID_HANDLE;
  destroy_object(o);
  return STATUS_SUCCESS;
}

struct Entry {
  const char* name;
  FARPROC call;
};

template <typename Call>
FARPROC as_farproc(Call call) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(call));
}

const Entry ENTRIES[] = {
    {"BCryptOpenAlgorithmProvider", as_farproc(host_BCryptOpenAlgorithmProvider)},
    {"BCryptSetProperty", as_farproc(host_BCryptSetProperty)},
    {"BCryptDeriveKeyPBKDF2", as_farproc(host_BCryptDeriveKeyPBKDF2)},
    {"BCryptGenerateSymmetricKey", as_farproc(host_BCryptGenerateSymmetricKey)},
    {"BCryptEncrypt", as_farproc(host_BCryptEncrypt)},
    {"BCryptDestroyKey", as_farproc(host_BCryptDestroyKey)},
    {"BCryptCreateHash", as_farproc(host_BCryptCreateHash)},
    {"BCryptHashData", as_farproc(host_BCryptHashData)},
    {"BCryptFinishHash", as_farproc(host_BCryptFinishHash)},
    {"BCryptDestroyHash", as_farproc(host_BCryptDestroyHash)},
    {"BCryptDecrypt", as_farproc(host_BCryptDecrypt)},
};

}  // namespace

// The module handle LoadLibraryA answers for bcrypt.dll in the system folder.
extern const HMODULE HOST_BCRYPT_MODULE = reinterpret_cast<HMODULE>(uintptr_t(0x7E100000));

bool host_cng_offered() { return cng().offer != CNG_ABSENT; }

FARPROC host_cng_entry(LPCSTR name) {
  if (cng().offer == CNG_WITHOUT_PBKDF2 && strcmp(name, "BCryptDeriveKeyPBKDF2") == 0)
    return nullptr;
  for (const Entry& e : ENTRIES)
    if (strcmp(name, e.name) == 0) return e.call;
  return nullptr;
}

void host_offer_cng(CngOffer offer) { cng().offer = offer; }
int host_cng_encrypt_calls() { return cng().encrypt_calls; }
int host_cng_open_handles() {
  int n = 0;
  for (Object* o : cng().objects)
    n += o->kind == AES_KEY || o->kind == HMAC_HASH || o->kind == SHA256_HASH;
  return n;
}
