// Unpacking the resource pack: the message table and the dialog templates.
#pragma once

#include "base/messages.h"

// Unpacks the resource pack into resource_block; failures end in fail_header_corrupt.
void unpack_resources();
// Unpacks the password dialog template into a zero-filled 600-byte buffer; a stream that
// would fill more ends in fail_header_corrupt.
void unpack_password_template(uint8_t* buffer);
// unpack_resources on a given stream: the guard bytes and every later step as for the
// built-in pack. Lets tests stage packs of other lengths.
void unpack_resource_stream(const uint8_t* packed, int32_t packed_size);
// unpack_password_template on a given stream.
void unpack_password_stream(const uint8_t* packed, int32_t packed_size, uint8_t* buffer);
