/*
 * Encrypts entry data with the traditional ZIP cipher. zipcrypto_begin resets the three keys,
 * mixes the password into them and encrypts a 12-byte header. zipcrypto_apply then continues from
 * that same key state, so each piece of data must pass through it in order, after the header.
 */
#include "make_sfx/zip_crypt.h"

#include <zlib.h>

#include "make_sfx/random_source.h"

namespace {

typedef ZipCryptWriter Keys;

// One CRC-32 step; zlib's crc32 conditions its register on the way in and out.
uint32_t crc_step(uint32_t crc, uint8_t byte) { return ~uint32_t(crc32(~crc, &byte, 1)); }

void update_keys(Keys& k, uint8_t plain) {
  k.key0 = crc_step(k.key0, plain);
  k.key1 = (k.key1 + (k.key0 & 0xFF)) * 134775813u + 1;
  k.key2 = crc_step(k.key2, uint8_t(k.key1 >> 24));
}

uint8_t keystream_byte(const Keys& k) {
  uint32_t t = (k.key2 | 2) & 0xFFFF;
  return uint8_t((t * (t ^ 1)) >> 8);
}

uint8_t encrypt_byte(Keys& k, uint8_t plain) {
  uint8_t cipher = plain ^ keystream_byte(k);
  // The keys advance on the plain byte, not the cipher byte, so a decrypting side must update with
  // each byte it recovers.
  update_keys(k, plain);
  return cipher;
}

}  // namespace

Bytes zipcrypto_begin(ZipCryptWriter& keys, const std::string& password, uint8_t check_byte) {
  keys = ZipCryptWriter{0x12345678, 0x23456789, 0x34567890};
  for (unsigned char c : password) update_keys(keys, c);
  uint8_t header[ENCRYPTION_HEADER_SIZE];
  random_fill(header, ENCRYPTION_HEADER_SIZE - 1);
  header[ENCRYPTION_HEADER_SIZE - 1] = check_byte;
  zipcrypto_apply(keys, header, ENCRYPTION_HEADER_SIZE);
  return Bytes(header, header + ENCRYPTION_HEADER_SIZE);
}

void zipcrypto_apply(ZipCryptWriter& keys, uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = encrypt_byte(keys, data[i]);
}
