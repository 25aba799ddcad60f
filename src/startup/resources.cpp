// The message table. Texts and the main dialog template reach the stub as one packed
// stream (resource_pack.h) that start-up inflates once into resource_block; message_text
// then answers any entry by one table read. The inflater's memory mode stops at the end
// of the buffer it is given and reports a stream that goes on as bad; inside the work
// buffer two guard bytes at its end also refuse a stream that decodes to more than
// GUARD_POSITION bytes. The build already refuses a pack that would (gen-resources), so
// at run time both only catch a damaged stub.
#include "codecs/inflate.h"
#include "base/bytes.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/resources.h"
#include "ui/packed_resources.h"
#include "base/resource_pack.h"

enum : uint8_t { GUARD_FIRST = 0xDE, GUARD_SECOND = 0xAD };

void unpack_resource_stream(const uint8_t* packed, int32_t packed_size) {
  uint8_t* work = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, RESOURCE_WORK_SIZE));
  if (!work) fail_header_corrupt();
  work[GUARD_POSITION] = GUARD_FIRST;
  work[GUARD_POSITION + 1] = GUARD_SECOND;
  bool fits = inflate_packed(packed, packed_size, work, RESOURCE_WORK_SIZE);
  uint8_t* block = nullptr;
  if (fits && work[GUARD_POSITION] == GUARD_FIRST && work[GUARD_POSITION + 1] == GUARD_SECOND) {
    // Only the texts are OEM; the template behind them holds UTF-16 and binary fields.
    char* texts = reinterpret_cast<char*>(work);
    OemToCharBuffA(texts, texts, message_offsets[MSG_MAIN_DIALOG]);
    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, RESOURCE_WORK_SIZE);
    if (handle) block = static_cast<uint8_t*>(GlobalLock(handle));
    if (handle && !block) GlobalFree(handle);
  }
  if (block) byte_copy(block, work, RESOURCE_WORK_SIZE);
  LocalFree(work);
  if (!block) fail_header_corrupt();
  app.resource_block = block;
}

void unpack_resources() { unpack_resource_stream(packed_resources, packed_resources_size); }
