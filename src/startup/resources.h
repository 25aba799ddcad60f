// Unpacking the resource pack: the message table and the main dialog's template (the
// password dialog's is unpacked at every prompt: ui/packed_resources.h).
#pragma once

#include "base/messages.h"

// Unpacks the resource pack into resource_block; failures end in fail_header_corrupt.
void unpack_resources();
// unpack_resources on a given stream: the guard bytes and every later step as for the
// built-in pack. Lets tests stage packs of other lengths.
void unpack_resource_stream(const uint8_t* packed, int32_t packed_size);
