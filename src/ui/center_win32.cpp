// Centring a dialog on the screen, shared by the main and the password dialogs.
#include "ui/ui_win32.h"

void center_on_screen(HWND window) {
  RECT box;
  GetWindowRect(window, &box);
  int32_t x = (GetSystemMetrics(SM_CXSCREEN) + box.left - box.right) / 2;
  int32_t y = (GetSystemMetrics(SM_CYSCREEN) + box.top - box.bottom) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}
