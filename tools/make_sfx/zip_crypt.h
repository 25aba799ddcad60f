// The traditional PKWARE encryption of the ZIP application note, the encrypting side of
// what the stub decrypts. It keeps out casual readers only: known-plaintext attacks break
// it in hours. Each entry gets its own random 12-byte header, so equal files do not
// encrypt alike.
#pragma once

#include <string>

#include "make_sfx/bytes.h"

enum { ENCRYPTION_HEADER_SIZE = 12 };

// `data` as stored in the archive, encrypted behind a header whose last byte decrypts to
// `check_byte` (the high byte of the entry's CRC-32 when it has no data descriptor).
Bytes encrypt_entry(const Bytes& data, const std::string& password, uint8_t check_byte);
