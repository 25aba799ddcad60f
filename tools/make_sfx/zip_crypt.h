// The traditional PKWARE encryption of the ZIP application note, the encrypting side of
// what the stub decrypts. It keeps out casual readers only: known-plaintext attacks break
// it in hours. Each entry gets its own random 12-byte header, so equal files do not
// encrypt alike.
#pragma once

#include <string>

#include "make_sfx/bytes.h"

enum { ENCRYPTION_HEADER_SIZE = 12 };

// Encrypts one entry as its data goes by: zipcrypto_begin answers the encrypted header,
// whose last byte decrypts to `check_byte` (the high byte of the entry's CRC-32 when it
// has no data descriptor); zipcrypto_apply encrypts each following piece in place.
struct ZipCryptWriter {
  uint32_t key0, key1, key2;
};
Bytes zipcrypto_begin(ZipCryptWriter& w, const std::string& password, uint8_t check_byte);
void zipcrypto_apply(ZipCryptWriter& w, uint8_t* data, size_t n);
