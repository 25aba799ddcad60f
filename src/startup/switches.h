// The command line applied to the process state (the reading itself: command_line.h).
#pragma once

#include "startup/command_line.h"

// Keeps the current directory the program was started in: a relative folder or /log: on
// the command line is taken from there. Called before start-up moves to its own folder.
void remember_start_folder();
// Reads the tail and sets silent mode, /overwrite, the log, the password, the folder
// and, with CF_RUN, the program's arguments; before anything can fail, so that no
// failure of a silent run shows a window. False when the program is to end now: a wrong
// command line (exit code 10) or /? has been shown, or memory is short.
bool take_command_line(const WCHAR* tail);
bool info_switch_given();
// After the mode has taken CF_AUTO: /auto and /noauto, and the folder over the text
// block's.
void apply_mode_switches();
