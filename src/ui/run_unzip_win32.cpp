// The Unzip command: validates the folder, sets up the meter, runs the extraction driver
// and reports the result. From the first Unzip on, Close is the default button, so Enter
// after a run closes the dialog instead of unzipping a second time by accident.
#include "extract/driver.h"
#include "extract/extract_state.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/password.h"
#include "ui/ui.h"
#include "ui/ui_win32.h"

static void make_close_default(HWND dialog) {
  SendMessageA(dialog, DM_SETDEFID, ID_CLOSE, 0);
  SendDlgItemMessageA(dialog, ID_UNZIP, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessageA(dialog, ID_CLOSE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

static void enable_unzip(HWND dialog, BOOL enabled) {
  EnableWindow(GetDlgItem(dialog, ID_UNZIP), enabled);
}

static void show_status_line(HWND dialog, int command) {
  HWND status = GetDlgItem(dialog, ID_STATUS);
  if (status) ShowWindow(status, command);
}

// True when the folder in the field may be used; otherwise the user has been told why.
static bool read_folder(HWND dialog) {
  app.overwrite_all = SendDlgItemMessageA(dialog, ID_OVERWRITE, BM_GETCHECK, 0, 0) == BST_CHECKED;
  WCHAR typed[PATH_CAPACITY];
  if (!GetDlgItemTextW(dialog, ID_FOLDER, typed, PATH_CAPACITY)) typed[0] = 0;
  wide_to_utf8(typed, app.unzip_folder, FOLDER_TEXT_CAPACITY);
  const char* refusal = nullptr;
  if (app.test_only)
    ;  // a test run needs no folder
  else if (!app.unzip_folder[0])
    refusal = message_text(MSG_NO_FOLDER);
  else if (has_unsupported_chars(app.unzip_folder))
    refusal = message_text(MSG_BAD_FOLDER_CHARS);
  if (refusal) show_message_box(dialog, refusal, MB_ICONERROR, TEXT_UTF8);
  return refusal == nullptr;
}

// Small archives get the meter only if the run outlasts METER_TIMER; large and spanned
// ones show it at once, since their runs are long or interrupted by disk prompts.
static void set_up_meter(HWND dialog) {
  progress_state.meter_visible = false;
  HWND meter = GetDlgItem(dialog, ID_METER);
  if (!meter) return;
  SendMessageA(meter, MTR_SETPOS, 0, 0);
  SendMessageA(meter, MTR_SETRANGE, 100, 0);
  app.meter_timer_active = false;
  if (int32_t(config_block.eocd_offset) < METER_AT_ONCE_OFFSET &&
      !(config_block.flags & CF_SPANNED))
    app.meter_timer_active = SetTimer(dialog, METER_TIMER, METER_TIMER_PERIOD, nullptr) != 0;
  if (app.meter_timer_active) return;
  show_status_line(dialog, SW_HIDE);
  ShowWindow(meter, SW_SHOW);
  progress_state.meter_visible = true;
}

static void repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

static void tear_down_meter(HWND dialog) {
  if (app.meter_timer_active) KillTimer(dialog, METER_TIMER);
  app.meter_timer_active = false;
  SendDlgItemMessageA(dialog, ID_METER, MTR_SETPOS, 100, 0);
  repaint(app.main_window);
  HWND meter = GetDlgItem(dialog, ID_METER);
  if (meter && progress_state.meter_visible) {
    ShowWindow(meter, SW_HIDE);
    show_status_line(dialog, SW_SHOW);
  }
  repaint(app.main_window);
}

// A failed run has already said why; the dialog closes, there is no second attempt.
static void report_result(HWND dialog, int result) {
  if (result != 0) {
    show_item_text(dialog, ID_STATUS, message_text(MSG_ABORTED), TEXT_UTF8);
    EndDialog(dialog, 1);
    return;
  }
  char text[DIALOG_TEXT_SIZE];
  format_run_end(text);
  show_item_text(dialog, ID_STATUS, text, TEXT_UTF8);
  // The program to run follows at once; it needs no box to wait for.
  if (app.auto_mode || ((config_block.flags & CF_RUN) && !app.test_only))
    PostMessageA(dialog, WM_COMMAND, ID_CLOSE, 0);
  else
    show_message_box(app.main_window, text, MB_OK, TEXT_UTF8);
}

INT_PTR run_unzip(HWND dialog) {
  make_close_default(dialog);
  enable_unzip(dialog, FALSE);
  if (read_folder(dialog)) {
    SetDlgItemTextA(dialog, ID_STATUS, "");
    if (!prompt_password(dialog)) {
      enable_unzip(dialog, TRUE);
      return 1;
    }
    set_up_meter(dialog);
    ext.bytes_done = 0;
    progress_state.meter_shown = 0;  // set_up_meter put the meter at 0
    ext.files_extracted = 0;
    exit_code = EXIT_OK;
    int result = ExtractionDriver();
    tear_down_meter(dialog);
    SetDlgItemTextA(dialog, ID_STATUS, "");
    report_result(dialog, result);
  }
  enable_unzip(dialog, TRUE);
  return 0;
}
