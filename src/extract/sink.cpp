// Output sink: decoded bytes collect in pieces of PIECE_SIZE. Each full piece advances the
// run's progress, is folded into the entry's CRC, written, checked, and followed by the
// abort poll. In memory_mode the pieces only mark boundaries and the bytes run on
// contiguously in the caller's buffer.
#include "extract/sink.h"

#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/crc32.h"
#include "extract/extract_state.h"
#include "extract/progress.h"

OutputSink sink;

static const UINT WRITE_FAILED = UINT(-1);

void sink_flush() {
  if (memory_mode) {
    sink.out_count = 0;
    return;
  }
  ext.bytes_done += uint32_t(sink.out_count);
  progress_advanced();
  crc32_update(sink.out_buffer, uint32_t(sink.out_count));
  check_write(_lwrite(ext.output_file, reinterpret_cast<LPCSTR>(sink.out_buffer), UINT(sink.out_count)));
  sink.out_pos = sink.out_buffer;
  sink.out_count = 0;
}

void check_write(UINT written) {
  if (written == WRITE_FAILED || written != UINT(sink.out_count)) {
    wsprintfA(app.message_buffer, message_text(MSG_WRITE_ERROR), ext.display_name);
    fail_with(app.message_buffer);
  }
  if (progress_abort_requested()) unwind_to_frame(UNWIND_ERROR);
}
