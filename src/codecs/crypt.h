// Traditional PKWARE decryption (ZIP application note, "Traditional PKWARE Encryption").
#pragma once

#include "platform/platform.h"

struct CryptKeys {
  uint32_t key0, key1, key2;
};
extern CryptKeys crypt_keys;

enum { CRYPT_HEADER_SIZE = 12 };

void crypt_init_keys(const char* password);
void crypt_update_keys(int c);
int crypt_decrypt_byte();
// 0 when the twelfth header byte, decrypted with `password`, equals `check_byte`; -1
// otherwise. The keys are left ready for the entry's first data byte.
int crypt_check_header(const uint8_t header[CRYPT_HEADER_SIZE], uint8_t check_byte,
                       const char* password);
// Decrypts `n` bytes in place, advancing the keys.
void crypt_decrypt_buffer(uint8_t* data, uint32_t n);
