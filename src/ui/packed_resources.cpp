// The packed texts and templates. The inflater's memory mode stops at the end of the buffer
// it is given and reports a stream that goes on as bad; the build already refuses a pack
// that would (gen-resources), so at run time this only catches a damaged stub.
#include "ui/packed_resources.h"

#include "base/error_frame.h"
#include "base/messages.h"
#include "base/resource_pack.h"
#include "codecs/inflate.h"
#include "codecs/stream_io.h"

bool inflate_packed(const uint8_t* packed, int32_t packed_size, uint8_t* dest, uint32_t room) {
  int result = inflate_buffer(packed, packed_size, dest, room);
  reader.in_pos = nullptr;
  if (result == INFLATE_NO_MEMORY) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
  return !sink.out_full;
}

void unpack_password_stream(const uint8_t* packed, int32_t packed_size, uint8_t* buffer) {
  if (!inflate_packed(packed, packed_size, buffer, PASSWORD_WORK_SIZE)) fail_header_corrupt();
}

void unpack_password_template(uint8_t* buffer) {
  unpack_password_stream(packed_password_template, packed_password_template_size, buffer);
}
