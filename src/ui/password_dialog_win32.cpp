// The password dialog's window procedure: a masked field, OK and Cancel. Only the field
// takes the locale font; the text above it keeps the template's. Where the dialog is a
// Unicode window (run_dialog_template), its field holds what is typed in any language
// rather than what the ANSI code page makes of it.
#include "base/app_state.h"
#include "base/messages.h"
#include "ui/password.h"
#include "ui/ui.h"
#include "ui/ui_win32.h"

static INT_PTR on_init_dialog(HWND dialog) {
  if (app.LocaleDialogFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)app.LocaleDialogFont, TRUE);
  apply_control_texts(dialog, KEY_PASSWORD_TITLE, TEXT_KEY_COUNT);
  fit_password_dialog(dialog);
  center_on_screen(dialog);
  return 1;  // the focus goes to the first tab stop, the password field
}

static INT_PTR on_set_font(HWND dialog) {
  if (app.LocaleDialogFont) send_locale_font(dialog, ID_PASSWORD);
  return 0;
}

// Enter arrives as OK and Escape or the close box as Cancel; only whole command ids count.
static INT_PTR on_command(HWND dialog, WPARAM command) {
  if (command == IDOK && accept_password(dialog))
    EndDialog(dialog, 1);
  else if (command == IDCANCEL)
    EndDialog(dialog, 0);
  return 0;
}

static INT_PTR CALLBACK password_dialog_procedure(HWND dialog, UINT message, WPARAM wparam,
                                                  LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return on_init_dialog(dialog);
    case WM_SETFONT:
      return on_set_font(dialog);
    case WM_COMMAND:
      return on_command(dialog, wparam);
  }
  return 0;
}

INT_PTR run_password_dialog(HWND owner, void* template_block) {
  return run_dialog_template(template_block, owner, password_dialog_procedure);
}
