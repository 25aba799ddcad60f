// The main dialog: the program's only window. It fills itself in once, then waits for
// commands; the extraction itself runs inside the Unzip command (run_unzip.cpp), so during
// a run this procedure is re-entered only by what the message pump dispatches (painting
// and the meter timer). The progress meter and the status line share the bottom strip;
// exactly one of them is visible at a time.
#include "extract/extract_state.h"
#include "base/bytes.h"
#include "extract/paths.h"
#include "extract/progress.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/launchers.h"
#include "ui/ui.h"
#include "ui/ui_win32.h"

// Only the intro text and the status line take the locale font; the font carried by the
// message is the template's and is ignored.
static INT_PTR on_set_font(HWND dialog) {
  if (app.LocaleDialogFont) {
    send_locale_font(dialog, ID_INTRO);
    send_locale_font(dialog, ID_STATUS);
  }
  return 0;
}

static bool folder_picker_available() {
  return app.sh_browse_for_folder && app.sh_get_malloc && app.sh_get_path_from_id_list &&
         app.windows_v4;
}

static void set_intro_text(HWND dialog) {
  char text[DIALOG_TEXT_SIZE];
  const char* name = file_name_part(app.self_path);
  if (text_length(name) > INTRO_NAME_LIMIT) name = message_text(MSG_THIS_FILE);
  wsprintfA(text, message_text(MSG_INTRO), name);
  show_item_text(dialog, ID_INTRO, text, TEXT_UTF8);
}

static void set_window_text(HWND dialog, const char* text, TextCode code) {
  if (code == TEXT_ANSI) {
    SetWindowTextA(dialog, text);
    return;
  }
  WCHAR wide[DIALOG_TEXT_SIZE];
  utf8_to_wide(text, wide, DIALOG_TEXT_SIZE);
  SetWindowTextW(dialog, wide);
}

static void set_custom_title(HWND dialog) {
  if (!app.custom_title[0])
    set_window_text(dialog, message_text(MSG_SETUP), TEXT_UTF8);
  else
    set_window_text(dialog, app.custom_title, builder_text_code());
}

static void set_title(HWND dialog) {
  char text[DIALOG_TEXT_SIZE];
  wsprintfA(text, "%s - %s", app_caption(), file_name_part(app.self_path));
  set_window_text(dialog, text, TEXT_UTF8);
  if (config_block.flags & CF_TITLE_IN_WINDOW) set_custom_title(dialog);
}

static void set_initial_folder(HWND dialog) {
  initial_folder(app.unzip_folder);
  show_item_text(dialog, ID_FOLDER, app.unzip_folder, TEXT_UTF8);
}

static INT_PTR on_init_dialog(HWND dialog) {
  if (app.LocaleDialogFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)app.LocaleDialogFont, TRUE);
  if (!folder_picker_available()) DestroyWindow(GetDlgItem(dialog, ID_BROWSE));
  if (config_block.flags & CF_NO_ARCHIVER_BUTTON) DestroyWindow(GetDlgItem(dialog, ID_RUN_ARCHIVER));
  apply_control_texts(dialog, KEY_FOLDER_LABEL, KEY_PASSWORD_TITLE);
  fit_main_dialog(dialog);
  center_on_screen(dialog);
  SendDlgItemMessageA(dialog, ID_OVERWRITE, BM_SETCHECK, app.overwrite_all, 0);
  HWND meter = GetDlgItem(dialog, ID_METER);
  if (meter) ShowWindow(meter, SW_HIDE);
  ext.extracting = false;
  set_intro_text(dialog);
  set_title(dialog);
  SendDlgItemMessageA(dialog, ID_FOLDER, EM_LIMITTEXT, FOLDER_FIELD_LIMIT, 0);
  set_initial_folder(dialog);
  app.main_window = dialog;
  ShowWindow(GetDlgItem(dialog, ID_HIDDEN_CHECK), SW_HIDE);
  SetDlgItemTextA(dialog, ID_STATUS, "");
  if (app.auto_mode) PostMessageA(dialog, WM_COMMAND, ID_UNZIP, 0);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
  return 1;
}

// Edit-field notifications carry a code in the upper half of wParam, so only a whole
// wParam equal to a command id is a command.
static INT_PTR on_command(HWND dialog, WPARAM command) {
  switch (command) {
    case ID_UNZIP:
      return run_unzip(dialog);
    case ID_CLOSE:
      EndDialog(dialog, 1);
      return 1;
    case ID_HELP:
      show_help();
      return 0;
    case ID_ABOUT:
      show_about();
      return 0;
    case ID_RUN_ARCHIVER:
      if (run_archiver()) EndDialog(dialog, 1);
      return 0;
    case ID_BROWSE:
      browse_for_folder(dialog);
      return 0;
  }
  return 0;
}

// The delayed meter: shown only when the run is still going and less than a third of the
// bytes is written, so short runs keep the per-entry status text.
static void show_delayed_meter(HWND dialog) {
  if (app.meter_timer_active) KillTimer(dialog, METER_TIMER);
  app.meter_timer_active = false;
  HWND meter = GetDlgItem(dialog, ID_METER);
  // done >= total / 3, rounded down as before, without a 64-bit division
  if (!meter || !ext.extracting || ext.bytes_done * 3 + 2 >= total_uncompressed()) return;
  HWND status = GetDlgItem(dialog, ID_STATUS);
  if (status) ShowWindow(status, SW_HIDE);
  progress_state.meter_visible = true;
  ShowWindow(meter, SW_SHOW);
  InvalidateRect(meter, nullptr, FALSE);
  progress_refresh();  // the position it missed while hidden
}

// A tick while a box owned by the dialog is open (overwrite question, disk prompt) is
// left alone; the timer keeps running and the next tick tries again.
static INT_PTR on_timer(HWND dialog, WPARAM timer) {
  if (timer == METER_TIMER && GetLastActivePopup(dialog) == dialog) show_delayed_meter(dialog);
  return 0;
}

INT_PTR CALLBACK main_dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return on_init_dialog(dialog);
    case WM_SETFONT:
      return on_set_font(dialog);
    case WM_COMMAND:
      return on_command(dialog, wparam);
    case WM_TIMER:
      return on_timer(dialog, wparam);
  }
  return 0;
}

INT_PTR run_dialog_template(const void* template_block, HWND owner, DLGPROC procedure) {
  if (app.version & VERSION_NON_NT)
    return DialogBoxIndirectParamA(app.instance, static_cast<LPCDLGTEMPLATEA>(template_block),
                                   owner, procedure, 0);
  return DialogBoxIndirectParamW(app.instance, static_cast<LPCDLGTEMPLATEW>(template_block),
                                 owner, procedure, 0);
}

void run_main_dialog(void* template_block) {
  run_dialog_template(template_block, nullptr, main_dialog_procedure);
}
