// The cryptography under WinZip AES (zip_aes.cpp): PBKDF2-HMAC-SHA1, AES-256 in ECB over
// counter blocks, HMAC-SHA1; and under 7zAES (sevenz_aes.cpp): SHA-256, and AES-256 in CBC
// made from the ECB blocks. On Linux OpenSSL's libcrypto gives them
// (aes_primitives.cpp); on Windows the system's CNG (aes_primitives_win32.cpp), the
// calls the self-extractor itself decrypts with. Each answers false when the library
// fails; the caller names CRYPTO_LIBRARY in its refusal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

extern const char CRYPTO_LIBRARY[];

bool pbkdf2_sha1(const std::string& password, const uint8_t* salt, size_t salt_size,
                 unsigned iterations, uint8_t* out, size_t out_size);

// An AES-256 key set up for ECB encryption of whole blocks; nullptr when it fails.
void* ecb_start(const uint8_t key[32]);
bool ecb_encrypt(void* cipher, const uint8_t* in, uint8_t* out, size_t n);
void ecb_end(void* cipher);

// HMAC-SHA1 keyed with `key`; nullptr when it fails. hmac_finish writes the 20-byte code
// and frees the state.
void* hmac_start(const uint8_t* key, size_t key_size);
bool hmac_update(void* mac, const uint8_t* data, size_t n);
bool hmac_finish(void* mac, uint8_t code[20]);

// SHA-256 (7zAES's key); nullptr when it fails. sha256_finish writes the 32-byte digest
// and frees the state.
void* sha256_start();
bool sha256_update(void* hash, const uint8_t* data, size_t n);
bool sha256_finish(void* hash, uint8_t digest[32]);
