// The extra-field lookup and the damaged-archive failure (zip_fields.h).
#include "extract/zip_fields.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/crc32.h"
#include "extract/extract_state.h"

// The damaged-archive text keeps the exit code it has at start-up: during a run the usual
// code would say that an entry could not be written.
void fail_damaged() { fail_as(EXIT_DAMAGED, message_text(MSG_DAMAGED)); }

const uint8_t* find_extra(uint32_t seen, uint16_t id, uint32_t* size) {
  for (uint32_t at = 0; at + EXTRA_HEAD_SIZE <= seen;) {
    uint32_t length = get16(ext.extra + at + 2);
    at += EXTRA_HEAD_SIZE;
    if (length > seen - at) break;
    if (get16(ext.extra + at - EXTRA_HEAD_SIZE) == id) {
      *size = length;
      return ext.extra + at;
    }
    at += length;
  }
  *size = 0;
  return nullptr;
}

bool apply_unicode_path(const uint8_t* data, uint32_t size, char* name, uint32_t* length) {
  const uint8_t UNICODE_PATH_VERSION = 1;
  if (size < UNICODE_PATH_HEAD || data[0] != UNICODE_PATH_VERSION) return false;
  crc_running = 0xFFFFFFFF;
  crc32_update(reinterpret_cast<const uint8_t*>(name), *length);
  if (~crc_running != get32(data + 1)) return false;
  uint32_t n = size - UNICODE_PATH_HEAD;
  if (n > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  byte_copy(name, data + UNICODE_PATH_HEAD, n);
  name[n] = '\0';
  *length = n;
  return true;
}
