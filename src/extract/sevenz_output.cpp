// The files of a 7z archive, in the order its header lists them: a file with data takes
// the next substream of the folder being decoded, so files are opened as the output
// reaches them and written straight from the sink's block; folders and empty files lie
// between them and are made when the walk passes. Each file goes through entry extraction
// (entry.h) like a ZIP entry: name rules, folders, the overwrite question, its CRC, its
// time; a file the user keeps at the question is decoded (the block is solid) and dropped.
#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "extract/paths.h"
#include "base/utf8.h"
#include "codecs/crc32.h"
#include "codecs/stream_io.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/progress.h"
#include "extract/sevenz.h"
#include "extract/sevenz_state.h"
#include "extract/sink.h"
#include "extract/zip_fields.h"

namespace {

// The stored UTF-16 name in ext.entry_name as UTF-8.
void take_name(const SzFile& file) {
  WCHAR wide[MAX_NAME_LENGTH + 1];
  uint32_t n = 0;
  for (const uint8_t* p = file.name; p[0] | p[1]; p += 2) {
    if (n == MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
    wide[n++] = WCHAR(p[0] | p[1] << 8);
  }
  wide[n] = 0;
  if (!wide_to_utf8(wide, ext.entry_name, MAX_NAME_LENGTH + 1))
    fail_with(message_text(MSG_NAME_TOO_LONG));
  ext.name_length = text_length(ext.entry_name);
  ext.name_utf8 = true;
}

// A folder is made; a file is opened for writing unless the user keeps the one there.
void begin_file(const SzFile& file) {
  take_name(file);
  ext.header.uncompressed_size = file.size != 0;  // a name of separators alone has no data
  ext.file_time = file.flags & SZF_TIME ? file.mtime : 0;
  ext.entry.crc32 = file.crc;
  check_entry_name();
  bool ends_in_separator = is_separator(ext.entry_name[ext.name_length - 1]);
  if (file.flags & SZF_DIR) {
    if (!ends_in_separator) byte_copy(ext.entry_name + ext.name_length, "\\", 2);
    open_entry(true);
    return;
  }
  if (ends_in_separator) fail_damaged();
  progress_entry_started();
  if (open_entry(false)) create_output();
}

void end_file() {
  sz.file_open = false;
  if (!ext.output_file) return;  // kept at the overwrite question
  crc_running = ~crc_running;
  settle_entry(sz.file_crc_defined && crc_running != ext.entry.crc32 ? MSG_BAD_CRC : 0);
}

// Bytes of the folder's output, in order, to the files they belong to.
void deliver(const uint8_t* p, uint32_t n) {
  while (n) {
    if (!sz.file_open) sz_open_next();
    if (!sz.file_open) fail_damaged();  // more output than the folder's files hold
    uint32_t take = uint64_t(n) < sz.file_left ? n : uint32_t(sz.file_left);
    crc32_update(p, take);
    if (ext.output_file)
      check_write(_lwrite(ext.output_file, reinterpret_cast<LPCSTR>(p), take), take);
    p += take;
    n -= take;
    sz.file_left -= take;
    if (sz.file_left == 0) end_file();
  }
}

void bcj2_output(const uint8_t* main, uint32_t n, bool final);

}  // namespace

void sz_open_next() {
  while (!sz.file_open && sz.next_file < sz.num_files) {
    const SzFile& file = sz.files[sz.next_file];
    if (file.flags & SZF_STREAM) {
      if (!sz.streams_left) return;  // the next folder's
      --sz.streams_left;
    }
    ++sz.next_file;
    ext.output_file = 0;
    begin_file(file);
    if (file.flags & SZF_DIR) continue;
    sz.file_open = true;
    sz.file_left = file.size;
    sz.file_crc_defined = (file.flags & SZF_CRC) != 0;
    crc_running = 0xFFFFFFFF;
    if (sz.file_left == 0) end_file();
  }
}

namespace {

// BCJ2 puts the main stream's bytes back together with the targets from its other
// streams (in memory): its output goes on to the files a buffer at a time.
void bcj2_output(const uint8_t* main, uint32_t n, bool final) {
  Bcj2State& s = sz.bcj2;
  s.in[BCJ2_MAIN] = main;
  s.in_end[BCJ2_MAIN] = main + n;
  for (;;) {
    s.out = sz.bcj2_out;
    s.out_end = sz.bcj2_out + IO_BUFFER_SIZE;
    int result = bcj2_decode(&s);
    deliver(sz.bcj2_out, uint32_t(s.out - sz.bcj2_out));
    if (result == BCJ2_OUTPUT_FULL) continue;
    if (result == BCJ2_NEED_MAIN && !final) return;
    // Done: the main stream must have ended with it. Anything else: a stream cut short.
    if (result == BCJ2_DONE && s.in[BCJ2_MAIN] == s.in_end[BCJ2_MAIN]) return;
    fail_damaged();
  }
}

}  // namespace

void solid_output(bool final) {
  uint8_t* start = sink.out_buffer;
  uint32_t n = uint32_t(sink.out_pos - start), ready = n;
  if (sz.filter == SZ_BCJ2) {
    bcj2_output(start, n, final);
    ready = n;
  } else if (sz.filter == SZ_BCJ) {
    ready = bcj_x86_decode(&sz.bcj, start, n);
    if (final) ready = n;  // the last bytes are no instruction and stay as they are
  } else if (sz.filter == SZ_DELTA) {
    delta_decode(&sz.delta, start, n);
  }
  if (sz.filter != SZ_BCJ2) deliver(start, ready);
  // What the filter could not finish yet goes ahead of the next pieces.
  byte_copy(start, start + ready, n - ready);
  sink.out_pos = start + (n - ready);
}
