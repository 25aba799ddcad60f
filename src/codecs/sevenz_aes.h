// 7zAES (7z method 06F10701): AES-256 in CBC mode, the key SHA-256 over 2^cycles rounds of
// (salt, password in UTF-16LE, the round's number as 8 bytes little-endian); the coder's
// properties give the cycles power (19 as 7-Zip writes it), the salt and the IV. Both go
// through the system's cryptography, CNG in bcrypt.dll, loaded as the ZIP AES loads it.
//
// 7zAES carries no password check: a wrong password shows only as garbage in the next
// coder's input (the LZMA or LZMA2 stream behind it fails, nearly always at its first
// bytes) or as a CRC mismatch. The reader tells the cases apart: bad properties or a packed
// size that is no multiple of SEVENZ_AES_BLOCK are damage whatever the password; bad data
// from the coder behind AES means the password is wrong.
//
// Use (one SevenZipAes per folder; start from one thread at a time, decrypt from any):
//   SevenZipAes aes;
//   int r = sevenz_aes_start(&aes, props, props_size, password);  // SEVENZ_AES_OK or why not
//   sevenz_aes_decrypt(&aes, data, n) for each chunk, n a multiple of SEVENZ_AES_BLOCK
//   (not 0);
//   sevenz_aes_end(&aes) (also after a failure: it is a no-op then).
// The key derivation takes a noticeable time (2^19 hashes), so the last key derived is
// kept and reused while the salt, the cycles and the password stay the same (7-Zip uses
// one for all the folders and the header of an archive).
#pragma once

#include "platform/platform.h"

enum {
  SEVENZ_AES_BLOCK = 16,
  SEVENZ_AES_MAX_CYCLES_POWER = 24,  // more than 2^24 rounds is refused as damage
};

enum SevenZipAesResult {
  SEVENZ_AES_OK = 0,
  SEVENZ_AES_BAD_PROPERTIES = 1,  // sizes that do not add up, cycles power out of range
  SEVENZ_AES_NO_CNG = 2,          // the system's cryptography is missing or refused
};

struct SevenZipAes {
  BCRYPT_KEY_HANDLE key;          // the folder's AES key, null when none
  uint8_t iv[SEVENZ_AES_BLOCK];   // the CBC chain: the last ciphertext block so far
  NTSTATUS status;                // CNG failures while decrypting, ORed: 0 while none
};

// `password`: NUL-terminated UTF-16 (utf8_to_wide of the typed password).
int sevenz_aes_start(SevenZipAes* aes, const uint8_t* properties, uint32_t size,
                     const WCHAR* password);
// Decrypts `n` bytes in place, `n` a multiple of SEVENZ_AES_BLOCK and not 0; false when a
// CNG call failed (the output cannot be trusted then).
bool sevenz_aes_decrypt(SevenZipAes* aes, uint8_t* data, uint32_t n);
// Releases the folder's key.
void sevenz_aes_end(SevenZipAes* aes);
