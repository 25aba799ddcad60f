// The run's progress as the dialog shows it: the file name in the status line while the
// meter is hidden, the meter's position as a percentage of total_uncompressed while it is
// shown. One refresh clock paces all of it: the status line, the meter and the look at
// the message queue (which paints them and sees an abort click) happen together, at most
// once per REFRESH_PERIOD milliseconds of GetTickCount, however many pieces and entries
// pass in between, and at once before any box (base/refresh.h). Every one of them is a
// round trip to the system (under Wine, several wineserver requests), while an entry of a
// many-small-files archive takes well under a millisecond. The period is a difference of
// ticks, not "the tick moved": Wine's tick moves every millisecond, Windows' every 10 to
// 16, and a click is still answered within 50 ms.
#include "base/app_state.h"
#include "base/messages.h"
#include "base/show_text.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/progress.h"
#include "ui/ui.h"

enum { REFRESH_PERIOD = 50 };  // milliseconds

ProgressState progress_state;

void progress_run_started() {
  progress_state.refresh_tick = GetTickCount() - REFRESH_PERIOD;
  progress_state.status_pending = false;
}

// The text is made now, so that a refresh shows the last entry whose data started even
// when another entry's path is in display_name by then.
void progress_entry_started() {
  if (!app.main_window) return;  // silent mode: no dialog
  format_status(progress_state.status_text);
  progress_state.status_code = ext.display_utf8 ? TEXT_UTF8 : TEXT_ANSI;
  progress_state.status_pending = true;
}

// Tells the window what changed since the last refresh. The meter draws "Unzipping
// <name>" from the current entry at every paint, so a new position or a new entry only
// invalidates it; the status line gets its text. The paint itself comes with the next
// look at the queue, or at once from progress_refresh.
static void show_progress() {
  if (progress_state.meter_visible) {
    uint32_t percent = meter_percentage();
    if (percent != progress_state.meter_shown) {
      progress_state.meter_shown = percent;
      SendDlgItemMessageA(app.main_window, ID_METER, MTR_SETPOS, WPARAM(uint16_t(percent)), 0);
    } else if (progress_state.status_pending) {
      InvalidateRect(GetDlgItem(app.main_window, ID_METER), nullptr, FALSE);
    }
  } else if (progress_state.status_pending) {
    show_item_text(app.main_window, ID_STATUS, progress_state.status_text, progress_state.status_code);
    InvalidateRect(GetDlgItem(app.main_window, ID_STATUS), nullptr, FALSE);
  }
  progress_state.status_pending = false;
}

bool progress_abort_requested() {
  if (!app.main_window) return false;  // silent mode: nothing to show, nobody to click
  DWORD now = GetTickCount();
  if (now - progress_state.refresh_tick < REFRESH_PERIOD) return false;  // unsigned: wraps right
  progress_state.refresh_tick = now;
  show_progress();
  return poll_abort();
}

void progress_refresh() {
  if (!ext.extracting || !app.main_window) return;
  show_progress();
  UpdateWindow(app.main_window);
  progress_state.refresh_tick = GetTickCount();
}

void format_status(char* dest) {
  wsprintfA(dest, message_text(MSG_UNZIPPING), file_name_part(ext.display_name));
}

void format_run_end(char* dest) {
  wsprintfA(dest, message_text(app.test_only ? MSG_TESTED : MSG_UNZIPPED),
            int(ext.files_extracted));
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
