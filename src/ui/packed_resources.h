// The texts and dialog templates packed into the stub (base/resource_pack.h): inflating
// one of them into a buffer, and the password dialog's template, unpacked at every prompt.
#pragma once

#include <stdint.h>

// Inflates `packed` into the `room` bytes at `dest`; false when the stream decoded to more.
// Other damage is not looked for: it shows in the texts. Out of memory ends the program.
bool inflate_packed(const uint8_t* packed, int32_t packed_size, uint8_t* dest, uint32_t room);
// Unpacks the password dialog template into a zero-filled 600-byte buffer; a stream that
// would fill more ends in fail_header_corrupt.
void unpack_password_template(uint8_t* buffer);
// unpack_password_template on a given stream.
void unpack_password_stream(const uint8_t* packed, int32_t packed_size, uint8_t* buffer);
