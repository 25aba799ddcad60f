// WinZip AES decryption (AE-1 and AE-2, after WinZip's "AES Encryption Information" note)
// through the system's cryptography, CNG in bcrypt.dll, which the program looks up when the
// first AES entry needs it: no AES code of its own, and nothing loaded for other archives.
// An entry's data is salt, two-byte password verifier, encrypted data, 10-byte
// authentication code. PBKDF2-HMAC-SHA1 (1,000 iterations) turns password and salt into
// the AES key, the HMAC key and the verifier; the data is AES in CTR mode with a
// little-endian counter from 1; the code is HMAC-SHA1 over the encrypted data, cut to 10.
#pragma once

#include "platform/platform.h"

enum {
  AES_VERIFIER_SIZE = 2,
  AES_MAC_SIZE = 10,  // the authentication code behind the data
  AES_KEYSTREAM_SIZE = 4096,  // key stream made by one BCryptEncrypt call: 256 counter blocks
};

enum AesResult { AES_OK = 0, AES_WRONG = 1, AES_NO_CNG = 2 };

// Bytes of salt for strength 1, 2, 3 (AES-128, -192, -256): 8, 12, 16; the keys are twice
// as long.
inline uint32_t aes_salt_size(uint32_t strength) { return 4 * (strength + 1); }

// Implemented by start-up: bcrypt.dll from the system folder through the safe loader, or
// null when the system has none.
HMODULE load_crypto_library();

struct CngCalls {
  decltype(&BCryptOpenAlgorithmProvider) open_algorithm;
  decltype(&BCryptSetProperty) set_property;
  decltype(&BCryptDeriveKeyPBKDF2) derive_pbkdf2;
  decltype(&BCryptGenerateSymmetricKey) generate_key;
  decltype(&BCryptEncrypt) encrypt;
  decltype(&BCryptDestroyKey) destroy_key;
  decltype(&BCryptCreateHash) create_hash;
  decltype(&BCryptHashData) hash_data;
  decltype(&BCryptFinishHash) finish_hash;
  decltype(&BCryptDestroyHash) destroy_hash;
  decltype(&BCryptDecrypt) decrypt;  // 7zAES's CBC (codecs/sevenz_aes.h)
};

struct AesState {
  CngCalls cng;                     // looked up once; valid once cng.decrypt is set
  BCRYPT_ALG_HANDLE hmac_provider;  // SHA-1 with the HMAC flag: PBKDF2 and the code
  BCRYPT_ALG_HANDLE aes_provider;   // AES in ECB, which makes the key stream; null: unbound
  BCRYPT_KEY_HANDLE key;            // the current entry's AES key, null between entries
  BCRYPT_HASH_HANDLE mac;           // its HMAC over the encrypted data so far
  uint64_t counter;                 // the next counter block's value
  uint32_t used;                    // bytes of keystream used; AES_KEYSTREAM_SIZE: none left
  NTSTATUS status;                  // the entry's CNG calls' failures, ORed: 0 while none
  // 7zAES's providers, in this order (sevenz_aes.cpp), each null until first used:
  BCRYPT_ALG_HANDLE sha256_provider;  // the key's hash
  BCRYPT_ALG_HANDLE cbc_provider;     // AES in CNG's default mode, CBC
  uint8_t keystream[AES_KEYSTREAM_SIZE];
};
extern AesState aes_state;

// Looks CNG's entry points up into aes_state.cng, once a process (7zAES shares them); false
// when the system's cryptography is missing.
bool aes_bind_calls();

// Derives the keys of one entry from `password` and `salt` (followed by the stored
// verifier) and, when the verifier matches, gets ready for its data. AES_WRONG: the
// password does not fit; AES_NO_CNG: the system's cryptography is missing or refused.
int aes_start(const char* password, uint32_t strength, const uint8_t* salt);
// Authenticates, then decrypts `n` bytes of the entry's data in place.
void aes_decrypt_buffer(uint8_t* data, uint32_t n);
// Compares the code over all the data with `stored` and releases the entry's key and
// hash. False also when a CNG call failed on the way: the output cannot be trusted then.
bool aes_finish(const uint8_t stored[AES_MAC_SIZE]);
// Releases what an entry that ended early left (a no-op between entries).
void aes_release();
