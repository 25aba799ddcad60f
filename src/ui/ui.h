// What the rest of the program asks of the user interface. The Win32 build implements
// these in this folder; the host build has scripted stand-ins (ui_host.cpp).
#pragma once

#include "base/limits.h"
#include "base/show_text.h"
#include "platform/platform.h"

// Control ids of the main dialog.
enum ControlId {
  ID_UNZIP = 1,
  ID_CLOSE = 2,
  ID_INTRO = 101,
  ID_OVERWRITE = 102,
  ID_EMPTY_STATIC = 103,
  ID_HELP = 104,
  ID_FOLDER_LABEL = 105,
  ID_FOLDER = 106,
  ID_STATUS = 109,
  ID_HIDDEN_CHECK = 111,
  ID_ABOUT = 112,
  ID_RUN_ARCHIVER = 113,
  ID_BROWSE = 115,
  ID_METER = 201,
  ID_PASSWORD_TEXT = 401,
  ID_PASSWORD = 402,
};

// Meter control messages.
enum MeterMessage {
  MTR_SETRANGE = WM_USER,
  MTR_GETRANGE = WM_USER + 1,
  MTR_SETPOS = WM_USER + 2,
  MTR_GETPOS = WM_USER + 3,
};

enum { METER_TIMER = 69, METER_TIMER_PERIOD = 500, METER_AT_ONCE_OFFSET = 0x80000 };

void register_meter_class(HINSTANCE instance);
// Runs the main dialog modally from the given template block until it ends.
void run_main_dialog(void* template_block);
// Empties the message queue during a run (called by the refresh clock in progress.cpp);
// true when the user confirmed the abort question.
bool poll_abort();

enum { STATUS_TEXT_SIZE = MESSAGE_BUFFER_SIZE };  // the status line's and the meter's text: wsprintfA's most

// What the dialog shows of a run, kept by progress.cpp and the dialog's windows.
struct ProgressState {
  uint32_t meter_shown;                // the percentage the meter was last told
  bool meter_visible;                  // the meter is shown instead of the status line
  DWORD refresh_tick;                  // GetTickCount at the window's last refresh
  bool status_pending;                 // status_text waits for the next refresh
  TextCode status_code;                // ... and is UTF-8 or ANSI
  char status_text[STATUS_TEXT_SIZE];  // "Unzipping <name>" of the last entry started
};

extern ProgressState progress_state;

// What the status line and the meter show during a run (STATUS_TEXT_SIZE bytes).
void format_status(char* dest);  // "Unzipping <file name>" (a test run too)
// The run's end: "N file(s) unzipped successfully", or in a test run "N file(s) tested:
// no errors".
void format_run_end(char* dest);
// bytes_done * 100 / total_uncompressed without overflow; 0 when the total is 0.
uint32_t meter_percentage();
// Runs the password dialog modally from the given template block (600 bytes); answers
// what DialogBoxIndirectParamW answered: 1 after OK, 0 after Cancel, -1 when it failed.
INT_PTR run_password_dialog(HWND owner, void* template_block);
