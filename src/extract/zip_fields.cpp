// The extra-field lookup and the damaged-archive failure (zip_fields.h).
#include "extract/zip_fields.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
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
