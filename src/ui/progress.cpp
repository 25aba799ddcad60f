// The run's progress as the dialog shows it: the file name in the status line while the
// meter is hidden, the meter's position as a percentage of total_uncompressed while it is
// shown. Each call to the meter costs the system a round trip (under Wine, a server call),
// so the meter is told its position only when the percentage it shows changes, and it only
// invalidates: the paint comes with the message pump's next look at the queue, which the
// pump makes at most once per system tick.
#include "base/app_state.h"
#include "base/messages.h"
#include "base/show_text.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/progress.h"
#include "ui/ui.h"

void progress_entry_started() {
  if (ext.meter_visible) {
    // The meter draws "Unzipping <name>" from the current entry at every paint.
    InvalidateRect(GetDlgItem(app.main_window, ID_METER), nullptr, FALSE);
    return;
  }
  char text[STATUS_TEXT_SIZE];
  format_status(text);
  show_item_text(app.main_window, ID_STATUS, text, ext.display_utf8 ? TEXT_UTF8 : TEXT_ANSI);
  InvalidateRect(GetDlgItem(app.main_window, ID_STATUS), nullptr, FALSE);
}

void progress_advanced() {
  if (!ext.meter_visible) return;
  uint32_t percent = meter_percentage();
  if (percent == ext.meter_shown) return;
  ext.meter_shown = percent;
  SendDlgItemMessageA(app.main_window, ID_METER, MTR_SETPOS, WPARAM(uint16_t(percent)), 0);
}

void progress_refresh() {
  if (!ext.meter_visible) return;
  ext.meter_shown = meter_percentage();
  SendDlgItemMessageA(app.main_window, ID_METER, MTR_SETPOS, WPARAM(uint16_t(ext.meter_shown)), 0);
  UpdateWindow(app.main_window);
}

bool progress_abort_requested() { return poll_abort(); }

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
  uint64_t total = total_uncompressed(), done = ext.bytes_done;
  // An archive of empty entries has no total: 0.
  if (total == 0) return 0;
  // A total past 4 GiB and the bytes done are halved together until the total fits in 32
  // bits: the percentage hardly moves, and no 64-bit division is needed. The product then
  // needs up to 39 bits.
  while (total >> 32) {
    total >>= 1;
    done >>= 1;
  }
  uint64_t product = done * 100;
  return divide_wide(uint32_t(product >> 32), uint32_t(product), uint32_t(total));
}
