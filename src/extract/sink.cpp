// Output sink: decoded bytes collect in pieces of PIECE_SIZE, one behind the other in a
// block of IO_BUFFER_SIZE. Each full piece advances the run's progress, is folded into the
// entry's CRC and is followed by the abort check (which refreshes the window and looks at
// the queue only once per refresh period); the block goes to the file when it is full,
// when the entry ends and before an abort unwinds, so a file holds every piece passed on
// before the run stopped. In memory_mode the pieces only mark boundaries and
// the bytes run on contiguously in the caller's buffer.
#include "extract/sink.h"

#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/crc32.h"
#include "extract/extract_state.h"
#include "extract/pipeline.h"
#include "extract/progress.h"
#include "extract/sevenz.h"

OutputSink sink;

static const UINT WRITE_FAILED = UINT(-1);

// Writes the block so far and starts the next one at the buffer's start. With the
// pipeline a full block is handed to the writer and a partial one stays for the entry's
// end, which hands it over with the file's close (or is dropped with the file); a test run
// writes nothing.
static void write_block() {
  UINT size = UINT(sink.out_pos - sink.out_buffer);
  if (pipeline_running()) {
    if (size == IO_BUFFER_SIZE) pipeline_hand_over_block();
    return;
  }
  sink.out_pos = sink.out_buffer;
  if (size && ext.output_file)
    check_write(_lwrite(ext.output_file, reinterpret_cast<LPCSTR>(sink.out_buffer), size), size);
}

void sink_flush() {
  if (memory_mode) {
    sink.out_count = 0;
    return;
  }
  uint32_t piece = uint32_t(sink.out_count);
  ext.bytes_done += piece;
  sink.out_count = 0;
  if (ext.sevenz) {
    // A 7z folder's output goes to its files when no further piece fits in the block.
    if (sink.out_pos > sink.out_buffer + IO_BUFFER_SIZE - PIECE_SIZE) solid_output(false);
  } else {
    crc32_update(sink.out_pos - piece, piece);
    if (sink.out_pos == sink.out_buffer + IO_BUFFER_SIZE) write_block();
  }
  if (progress_abort_requested()) {
    if (!ext.sevenz) write_block();
    fail_silently();
  }
}

void sink_finish_entry() {
  crc32_update(sink.out_pos - sink.out_count, uint32_t(sink.out_count));
  sink.out_count = 0;
  write_block();
  // Entries shorter than a piece pass no full piece: the check here keeps the dialog (its
  // status line, meter timer, an abort click) alive through a run of many small files.
  if (progress_abort_requested()) fail_silently();
}

// A short write is a full disk; a failed one says why in the last error.
int write_failure_exit(UINT written) {
  DWORD error = written == WRITE_FAILED ? GetLastError() : ERROR_DISK_FULL;
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? EXIT_DISK_FULL
                                                                     : EXIT_ENTRY_FAILED;
}

void check_write(UINT written, UINT expected) {
  if (written == WRITE_FAILED || written != expected) {
    wsprintfA(app.message_buffer, message_text(MSG_WRITE_ERROR), ext.display_name);
    fail_as(write_failure_exit(written), app.message_buffer, name_code());
  }
}

