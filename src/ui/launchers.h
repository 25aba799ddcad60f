// Help, About and Run Vellox: message boxes and the hand-over to the companion archiver.
// No window of their own, so the host build tests them whole.
#pragma once

#include "platform/platform.h"
#include "base/app_state.h"

enum {
  // The archiver's open command as read from the registry, terminator included; a longer
  // value is not read and counts as missing.
  OPEN_COMMAND_SIZE = PATH_CAPACITY,
  // Its program, a space and self_path in quotes: both held whole.
  ARCHIVER_COMMAND_SIZE = OPEN_COMMAND_SIZE + 1 + PATH_CAPACITY + 2,
  // wsprintfA writes at most 1024 bytes, so this holds whatever it makes of message 38;
  // the text (259 characters) with a 260-character file name takes 517.
  HELP_TEXT_SIZE = 1024,
  // WinExec answers above this when the program started; 0 to 31 are failures.
  LAUNCH_FAILED_LIMIT = 31,
};

// The registry key under HKEY_CLASSES_ROOT whose default value is the open command.
extern const char ARCHIVER_OPEN_COMMAND_KEY[];

void show_help();
// The builder's About text (--about, text 2 of the text block, coded like its other
// texts), or empty: the About box then shows message 43.
extern char about_text[INFO_TEXT_SIZE];
void show_about();
// True when the archiver was started (the dialog then ends); otherwise the dialog stays,
// after message 27 unless WinExec answered 0.
bool run_archiver();
// Starts `command_line`, followed by a space and `arguments` when these are not empty;
// answers WinExec's result (0 as well when the two do not fit together).
UINT run_command(const char* command_line, const char* arguments);
// The archiver's command line from the stored open command: its program (a quoted path
// whole, else up to the first space), a space and `self_path` in quotes, whose last three
// characters become "zip" when `zip_volumes` (a spanned set named .ZIP) is set.
// `command` holds ARCHIVER_COMMAND_SIZE bytes.
void build_archiver_command(char* command, const char* open_command, const char* self_path,
                            bool zip_volumes);
