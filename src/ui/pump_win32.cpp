// The message pump of a run. The extraction runs inside the Unzip command, so the
// dialog's own modal loop is suspended; after every piece written this empties the queue:
// painting and the meter timer go through, the wait cursor stays up, and a click or key
// aimed at the dialog becomes the abort question. Input is never dispatched, so no
// control of the dialog (Unzip included) can act during a run.
//
// Looking at the queue is a round trip to the system (under Wine, to the wineserver),
// and a piece takes microseconds, so the refresh clock (progress.cpp) calls this at most
// once per refresh period, right after it told the status line and the meter what changed.
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/refresh.h"
#include "ui/ui.h"

enum { KEY_TRANSITION_BIT = 0x80000000u };

static bool is_cursor_message(UINT message) {
  return message == WM_SETCURSOR || message == WM_NCMOUSEMOVE || message == WM_MOUSEMOVE;
}

static bool is_user_input(UINT message) {
  switch (message) {
    case WM_VKEYTOITEM:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return true;
  }
  return false;
}

// Only input aimed at the dialog or one of its controls asks; a character is counted
// only with its transition bit set.
static bool is_abort_request(const MSG& msg) {
  if (msg.message == WM_CHAR && !(uint32_t(msg.lParam) & KEY_TRANSITION_BIT)) return false;
  return msg.hwnd == app.main_window || GetParent(msg.hwnd) == app.main_window;
}

// The click is taken before the paints that wait behind it: paint first, so the question
// comes up over a current status line and meter.
static bool confirm_abort() {
  return show_message_box(app.main_window, message_text(MSG_ABORT_QUESTION),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, TEXT_UTF8) == IDYES;
}

bool poll_abort() {
  MSG msg;
  // PM_NOYIELD changes nothing on Windows NT, but under Wine an empty queue otherwise
  // gives up the processor on every poll.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    if (is_cursor_message(msg.message)) {
      SetCursor(app.wait_cursor);
    } else if (is_user_input(msg.message)) {
      if (is_abort_request(msg)) return confirm_abort();
    } else {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return false;
}
