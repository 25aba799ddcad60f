// Opening the program's own file and everything the archive needs before the dialog:
// signatures, CRC table, header check, buffers, resources, text block, end-record probe.
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "extract/span.h"
#include "extract/walker.h"
#include "base/app_state.h"
#include "base/wide_path.h"
#include "startup/startup.h"
#include "startup/checks.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/resources.h"
#include "startup/text_block.h"

void init_archive_access() {
  assemble_signatures();
  crc32_build_table();
  HFILE file = open_for_reading(app.self_path, false);
  if (file == HFILE_ERROR) fail_header_corrupt();
  archive_handle = file;
  if (config_block.header_crc != 0) check_header_crc();
  span.spanned = (config_block.flags & CF_SPANNED) != 0;
  span.volumes_named_exe = (config_block.flags & CF_VOLUMES_EXE) != 0;
  span.split = (config_block.flags & CF_SPLIT) != 0;
  span.disk_number = 1;
  inflate_window = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOCATION));
  reader.in_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  sink.out_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  if (!inflate_window || !reader.in_buffer || !sink.out_buffer) fail_header_corrupt();
  unpack_resources();
  // A split set's program is no volume: its text block is read from the file opened here.
  if (span.spanned && !span.split) request_disk(1, true);
  read_text_block();
  if (!span.spanned && config_block.eocd_offset != 0) probe_end_record();
}

static void free_local(uint8_t** block) {
  if (*block) LocalFree(*block);
  *block = nullptr;
}

void release_archive_access() {
  free_local(&inflate_window);
  free_local(&reader.in_buffer);
  free_local(&sink.out_buffer);
  unlzma_release();
  if (archive_handle) _lclose(archive_handle);
  archive_handle = 0;
  if (ext.output_file) _lclose(ext.output_file);
  ext.output_file = 0;
}
