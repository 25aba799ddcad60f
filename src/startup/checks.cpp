// Integrity checks of the program's own file: the header CRC over the stub part, the
// end-record probe, and the entry point recorded in the file's PE header.
#include "startup/checks.h"
#include "base/bytes.h"

#include "codecs/crc32.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/wide_path.h"
#include "extract/reader.h"

static uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t pe_headers_size(const uint8_t* pe) {
  if (read_le16(pe + PE_MAGIC_OFFSET) != PE32_PLUS_MAGIC) return PE32_HEADERS_SIZE;
  uint32_t optional = read_le16(pe + PE_OPTIONAL_SIZE_OFFSET);
  return optional == PE32_PLUS_HEADERS_SIZE - PE_MAGIC_OFFSET ? PE32_PLUS_HEADERS_SIZE : 0;
}

uint32_t crc_start_offset(const uint8_t* head, uint32_t available) {
  if (!(config_block.flags & CF_CRC_AFTER_HEADERS)) return 0;
  if (available < DOS_HEADER_SIZE) return available + 1;
  uint32_t e_lfanew = read_le32(head + E_LFANEW_OFFSET);
  if (e_lfanew > available - PE_MAGIC_END) return available + 1;  // available >= 64
  uint32_t headers = pe_headers_size(head + e_lfanew);
  if (headers == 0) return available + 1;
  return e_lfanew + headers;
}

// First position whose 8 bytes equal the marker, or -1. A marker whose whole record does
// not fit before the end of the block is not the record.
static int32_t find_marker(const uint8_t* block, uint32_t length) {
  for (uint32_t i = 0; i + sizeof(ConfigBlock) <= length; ++i)
    if (!byte_compare(block + i, config_block.marker, sizeof config_block.marker))
      return int32_t(i);
  return -1;
}

// Whether the covered stretch of `block` (the file's first `length` bytes) carries the
// recorded CRC. The header_crc field behind the marker counts as four zero bytes.
static bool stretch_matches(uint8_t* block, uint32_t length) {
  int32_t marker = find_marker(block, length);
  if (marker < 0) return false;
  byte_fill(block + marker + sizeof config_block.marker, 0, sizeof config_block.header_crc);
  // With the PE headers left out, their end must still lie inside the stretch; a file
  // whose e_lfanew points past it has no meaningful stretch and is treated as damaged.
  uint32_t start = crc_start_offset(block, length);
  if (start > length) return false;
  crc_running = 0xFFFFFFFFu;
  crc32_update(block + start, length - start);
  crc_running = ~crc_running;
  return crc_running == config_block.header_crc;
}

void check_header_crc() {
  uint32_t length = config_block.archive_start;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length ? length : 1);
  uint8_t* block = handle ? static_cast<uint8_t*>(GlobalLock(handle)) : nullptr;
  bool passes = block && length != 0 && _llseek(archive_handle, 0, FILE_BEGIN) == 0 &&
                _lread(archive_handle, block, length) == length && stretch_matches(block, length);
  if (handle) {
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
  if (!passes) fail_header_corrupt();
}

void probe_end_record() {
  uint8_t found[4];
  if (seek_to(archive_handle, config_block.eocd_offset) &&
      _lread(archive_handle, found, 4) == 4 && !byte_compare(found, ext.sig_end, 4))
    return;
  fail_with(message_text(MSG_DAMAGED));
}

// The first 248 bytes of the PE headers hold AddressOfEntryPoint in either format. Headers
// that lie about their format are already refused by the header CRC's start.
bool check_entry_point() {
  uint8_t* headers = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, PE32_HEADERS_SIZE));
  if (!headers) return false;
  bool confirmed = false;
  HFILE file = open_for_reading(app.self_path, true);
  if (file != HFILE_ERROR) {
    uint8_t dos[DOS_HEADER_SIZE];
    if (_lread(file, dos, DOS_HEADER_SIZE) == DOS_HEADER_SIZE) {
      LONG pe = LONG(read_le32(dos + E_LFANEW_OFFSET));
      if (pe >= 0 && _llseek(file, pe, FILE_BEGIN) == pe &&
          _lread(file, headers, PE32_HEADERS_SIZE) == PE32_HEADERS_SIZE)
        confirmed = read_le32(headers + PE_ENTRY_POINT_OFFSET) == config_block.expected_entry_point;
    }
    _lclose(file);
  }
  LocalFree(headers);
  return confirmed;
}
