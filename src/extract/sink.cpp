// Output sink: decoded bytes collect in pieces of PIECE_SIZE. Each full piece advances
// the run's progress (the meter repaints at most once per METER_STEP bytes, because each
// refresh is a synchronous repaint), is folded into the entry's CRC, written, checked,
// and followed by the abort poll. In memory_mode the pieces only mark boundaries and the
// bytes run on contiguously in the caller's buffer.
#include "extract/sink.h"

#include "codecs/crc32.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "startup/error_frame.h"
#include "startup/messages.h"
#include "ui/ui.h"

OutputSink sink;

namespace {

const UINT WRITE_FAILED = UINT(-1);

void refresh_meter() {
  if (ext.meter_visible)
    SendDlgItemMessageA(app.main_window, ID_METER, MTR_SETPOS, WPARAM(uint16_t(meter_percentage())), 0);
  InvalidateRect(GetDlgItem(app.main_window, ID_METER), nullptr, FALSE);
  UpdateWindow(app.main_window);
}

}  // namespace

void sink_flush() {
  if (memory_mode) {
    sink.out_count = 0;
    return;
  }
  ext.bytes_done += uint32_t(sink.out_count);
  if (ext.bytes_done >= ext.meter_mark + METER_STEP) {
    ext.meter_mark = ext.bytes_done;
    refresh_meter();
  }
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
  if (poll_abort()) unwind_to_frame(UNWIND_ERROR);
}

void show_status() {
  char text[STATUS_TEXT_SIZE];
  format_status(text);
  if (ext.meter_visible) return;
  SetDlgItemTextA(app.main_window, ID_STATUS, text);
  InvalidateRect(GetDlgItem(app.main_window, ID_STATUS), nullptr, FALSE);
}

void format_status(char* dest) {
  wsprintfA(dest, message_text(MSG_UNZIPPING), file_name_part(ext.display_name));
}

// The low 32 bits of (high * 2^32 + low) / divisor, by shift and subtract: a 64-bit
// division would pull the compiler's runtime routines into the stub.
static uint32_t divide_wide(uint32_t high, uint32_t low, uint32_t divisor) {
  uint32_t rest = high % divisor, quotient = 0;
  for (int bit = 31; bit >= 0; --bit) {
    bool carry = (rest >> 31) != 0;  // the shifted remainder needs a 33rd bit
    rest = (rest << 1) | ((low >> bit) & 1);
    quotient <<= 1;
    if (carry || rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  return quotient;
}

uint32_t meter_percentage() {
  // The product needs up to 39 bits. An archive of empty entries has no total: 0.
  if (config_block.total_uncompressed == 0) return 0;
  uint64_t product = uint64_t(ext.bytes_done) * 100;
  return divide_wide(uint32_t(product >> 32), uint32_t(product), config_block.total_uncompressed);
}
