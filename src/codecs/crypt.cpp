// Traditional PKWARE decryption. Three registers advance with every plain byte; the
// keystream byte comes from key2 before they advance. Only decryption is needed here.
#include "codecs/crypt.h"

#include "codecs/crc32.h"

CryptKeys crypt_keys;

namespace {
const uint32_t KEY0_START = 0x12345678;
const uint32_t KEY1_START = 0x23456789;
const uint32_t KEY2_START = 0x34567890;
const uint32_t KEY1_MULTIPLIER = 134775813;
}  // namespace

void crypt_init_keys(const char* password) {
  crypt_keys.key0 = KEY0_START;
  crypt_keys.key1 = KEY1_START;
  crypt_keys.key2 = KEY2_START;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(password); *p; ++p) crypt_update_keys(*p);
}

void crypt_update_keys(int c) {
  CryptKeys& k = crypt_keys;
  // key0 takes one CRC-32 byte step of the plain byte through the shared table, so
  // crc32_build_table must have filled Crc32Table before any key is set.
  k.key0 = (k.key0 >> 8) ^ Crc32Table[(k.key0 ^ uint32_t(c)) & 0xFF];
  k.key1 = (k.key1 + (k.key0 & 0xFF)) * KEY1_MULTIPLIER + 1;
  k.key2 = (k.key2 >> 8) ^ Crc32Table[(k.key2 ^ (k.key1 >> 24)) & 0xFF];
}

int crypt_decrypt_byte() {
  // The keystream byte is bits 8 to 15 of t * (t ^ 1), where t is the low 16 bits of key2 with bit
  // 1 forced on.
  uint32_t t = (crypt_keys.key2 | 2) & 0xFFFF;
  return int(((t * (t ^ 1)) & 0xFFFF) >> 8);
}

void crypt_decrypt_buffer(uint8_t* data, uint32_t n) {
  for (; n; --n, ++data) {
    uint8_t plain = uint8_t(*data ^ crypt_decrypt_byte());
    *data = plain;
    // The keys advance on the decrypted byte, not the stored one, so bytes must be decrypted in
    // stream order.
    crypt_update_keys(plain);
  }
}

int crypt_check_header(const uint8_t header[CRYPT_HEADER_SIZE], uint8_t check_byte,
                       const char* password) {
  // Decrypting a copy leaves the caller's header unchanged, while the keys still advance past all
  // twelve bytes.
  uint8_t copy[CRYPT_HEADER_SIZE];
  for (int i = 0; i < CRYPT_HEADER_SIZE; ++i) copy[i] = header[i];
  crypt_init_keys(password);
  crypt_decrypt_buffer(copy, CRYPT_HEADER_SIZE);
  return copy[CRYPT_HEADER_SIZE - 1] == check_byte ? 0 : -1;
}
