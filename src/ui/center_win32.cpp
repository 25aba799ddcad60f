// What the main and the password dialogs share: centring on the screen and handing the
// locale font to one control.
#include "base/app_state.h"
#include "ui/ui_win32.h"

void center_on_screen(HWND window) {
  RECT box;
  GetWindowRect(window, &box);
  int32_t x = (GetSystemMetrics(SM_CXSCREEN) + box.left - box.right) / 2;
  int32_t y = (GetSystemMetrics(SM_CYSCREEN) + box.top - box.bottom) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void send_locale_font(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control) SendMessageA(control, WM_SETFONT, (WPARAM)app.LocaleDialogFont, TRUE);
}
