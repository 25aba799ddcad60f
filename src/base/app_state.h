// Process-wide state of the program, and the record the builder fills in.
#pragma once

#include "base/config_block.h"
#include "base/limits.h"
#include "platform/platform.h"

enum : uint32_t { VERSION_NON_NT = 0x80000000u };  // GetVersion's bit for Windows 95 and 98

struct AppState {
  HINSTANCE instance;                   // the running module
  HFONT LocaleDialogFont;               // locale font on code pages 874/932/936/949/950, or null
  HCURSOR wait_cursor;                  // IDC_WAIT
  HCURSOR arrow_cursor;                 // IDC_ARROW
  DWORD version;                        // GetVersion at start-up
  bool windows_v4;                      // major version 4 or later
  HMODULE shell32_module;               // Shell32.dll, or null
  FARPROC sh_browse_for_folder;         // optional folder-picker entry points
  FARPROC sh_get_malloc;
  FARPROC sh_get_path_from_id_list;
  char* custom_title;                   // 65 bytes, zero-filled global block
  char* info_text;                      // 512 bytes
  char* message_buffer;                 // 500 bytes: scratch for formatted messages
  char self_path[FOLDER_TEXT_CAPACITY];  // running file, long file name (UTF-8, as
                                        // every path: base/wide_path.h)
  char* startup_message;                // 514-byte block, or null
  char unzip_folder[FOLDER_TEXT_CAPACITY];  // destination folder
  bool overwrite_all;                   // replace files without asking
  bool password_required;               // the next Unzip asks for a password: the builder's
                                        // CF_PASSWORD at start-up, after a run whether the
                                        // last entry it walked was encrypted
  bool auto_mode;                       // unattended
  bool silent;                          // no window at all; failures go to console and log
  char* switch_folder;                  // folder named on the command line, or null
  char* log_path;                       // silent mode's log file (/log:), or null
  bool overwrite_switch;                // /overwrite: replace files in silent mode
  bool test_only;                       // /test: decode and check every entry, write nothing
  HANDLE console;                       // silent mode's console: null until looked for
  char* password;                       // confirmed password block in UTF-8, or null
  char* password_ansi;                  // the same in the ANSI code page when that differs
                                        // (inside the block of password), else null
  HWND main_window;                     // the dialog once it exists; owner of boxes
  uint8_t* resource_block;              // unpacked messages and main template
  bool meter_timer_active;              // METER_TIMER is running
  char run_command[RUN_COMMAND_CAPACITY];  // CF_RUN: program (relative) and its arguments
  char* run_arguments;                  // what followed "--" on the command line, or null
  char temp_folder[FOLDER_TEXT_CAPACITY];  // CF_TEMP: the folder this run made, or empty
};

extern AppState app;
