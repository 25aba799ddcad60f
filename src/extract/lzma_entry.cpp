// ZIP entries of method 14. The data starts with the LZMA SDK's version (2 bytes), the
// size of the properties (2 bytes, little-endian, always 5) and the properties, then the
// LZMA stream. General-purpose bit 1 says the stream ends with an end marker (the walker
// gives it as ext.entry.end_marker); without it the stream ends with the entry's last
// byte, whose count the local header gives.
#include "extract/lzma_entry.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "codecs/lzma.h"
#include "extract/extract_state.h"

namespace {

enum {
  VERSION_SIZE = 2,
  PROPERTIES_AT = 4,  // after the version and the properties' size
  LZMA_HEADER_SIZE = PROPERTIES_AT + UNLZMA_PROPERTY_BYTES,
};

}  // namespace

bool decode_lzma_entry() {
  uint8_t head[LZMA_HEADER_SIZE];
  for (uint8_t& byte : head) {
    uint16_t cell;
    if (!next_byte(&cell)) return false;
    byte = uint8_t(cell);
  }
  if (get16(head + VERSION_SIZE) != UNLZMA_PROPERTY_BYTES) return false;
  int result = unlzma_stream(head + PROPERTIES_AT, ext.unpacked_size, ext.entry.end_marker);
  if (result == UNLZMA_NO_MEMORY) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
  return result == UNLZMA_OK;
}
