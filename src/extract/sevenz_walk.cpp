// The 7z reader's run: the signature header (its CRC, and a next header that lies inside
// the archive), the header read whole and its CRC checked, an encoded header decoded in
// memory, every folder checked for coders the stub has before anything is written, then
// the folders decoded in order and the files written as their bytes come.
#include "extract/sevenz.h"

#include "base/bytes.h"
#include "base/config_block.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/sevenz_ids.h"
#include "codecs/crc32.h"
#include "extract/extract_state.h"
#include "extract/sevenz_state.h"
#include "extract/span.h"
#include "extract/zip_fields.h"

SzArchive sz;

namespace {

enum {
  START_HEADER_AT = 12,  // after signature, version and the start header's CRC
  START_HEADER_SIZE = 20,
  MAX_ENCODINGS = 4,     // an encoded header may encode another: this deep at most
};

const uint32_t SIGNATURE_TAIL = 0x1C27AFBC;  // after '7' 'z'

// Bytes of the archive from its signature header on: the rest of this file, or the
// volumes of a split set, each as long as the set says.
uint64_t archive_length() {
  if (span.split) {
    if (config_block.split_volume_size == 0 || config_block.split_last_volume == 0) fail_damaged();
    return uint64_t(config_block.split_last_volume - 1) * config_block.split_volume_size +
           config_block.split_last_size;
  }
  uint32_t end = uint32_t(_llseek(archive_handle, 0, FILE_END));
  if (end < config_block.archive_start) fail_damaged();
  return end - config_block.archive_start;
}

uint32_t crc_of(const uint8_t* data, uint32_t n) {
  crc_running = 0xFFFFFFFF;
  crc32_update(data, n);
  return ~crc_running;
}

// The header as the signature header places it, checked against its CRC; false for an
// archive without one (no files).
bool load_header() {
  uint8_t head[SZ_SIGNATURE_HEADER];
  if (sz.length < SZ_SIGNATURE_HEADER) fail_damaged();
  sz_load(0, SZ_SIGNATURE_HEADER, head);
  if (head[0] != '7' || head[1] != 'z' || get32(head + 2) != SIGNATURE_TAIL ||
      crc_of(head + START_HEADER_AT, START_HEADER_SIZE) != get32(head + 8))
    fail_damaged();
  uint64_t offset = get64(head + 12), size = get64(head + 20);
  uint64_t room = sz.length - SZ_SIGNATURE_HEADER;
  if (offset > room || size > room - offset || size > SZ_MEMORY_LIMIT) fail_damaged();
  if (size == 0) return false;
  sz.header = static_cast<uint8_t*>(sz_alloc(size, 1));
  sz_load(SZ_SIGNATURE_HEADER + offset, size, sz.header);
  if (crc_of(sz.header, uint32_t(size)) != get32(head + 28)) fail_damaged();
  sz.header_end = sz.header + size;
  sz.p = sz.header;
  return true;
}

// An encoded header: the streams info of one folder whose output is the real header.
void decode_header() {
  for (int depth = 0; *sz.p == ID_ENCODED_HEADER; ++depth) {
    if (depth == MAX_ENCODINGS) fail_damaged();
    ++sz.p;
    sz_streams_info();
    if (sz.num_folders == 0) fail_damaged();
    uint64_t size = sz_folder_size(0);
    uint8_t* decoded = sz_decode_to_memory(0);
    sz_keep_only(decoded);
    sz.header = decoded;
    sz.header_end = decoded + size;
    sz.p = decoded;
  }
}

}  // namespace

void* sz_alloc(uint64_t count, uint32_t size) {
  uint64_t bytes = count * size;  // count < 2^32, size small: no overflow
  void* block = nullptr;
  if (bytes < 0x7FFFFFFF && sz.num_blocks < SZ_BLOCKS)
    block = LocalAlloc(LMEM_ZEROINIT, size_t(bytes ? bytes : 1));
  if (!block) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
  sz.blocks[sz.num_blocks++] = block;
  return block;
}

void sz_keep_only(void* kept) {
  for (uint32_t i = 0; i < sz.num_blocks; ++i)
    if (sz.blocks[i] != kept) LocalFree(sz.blocks[i]);
  sz.blocks[0] = kept;
  sz.num_blocks = 1;
}

void sz_free_from(uint32_t mark) {
  while (sz.num_blocks > mark) LocalFree(sz.blocks[--sz.num_blocks]);
}

void release_7z() {
  sevenz_aes_end(&sz.aes);
  sz_keep_only(nullptr);
  byte_fill(&sz, 0, sizeof sz);
}

void walk_7z_archive() {
  release_7z();
  if (span.split) {
    span.spanned = true;  // the reader goes on into the next volume
    check_split_volumes();
  }
  sz.length = archive_length();
  if (!load_header()) return;
  decode_header();
  sz_header();
  for (uint32_t i = 0; i < sz.num_folders; ++i)
    if (sz.folders[i].streams) sz_check_supported(i);
  for (uint32_t i = 0; i < sz.num_folders; ++i)
    if (sz.folders[i].streams) sz_decode_folder(i);
  sz_open_next();
  if (sz.next_file != sz.num_files) fail_damaged();
}
