// The program run after unpacking (CF_RUN) and the temporary folder of CF_TEMP.
#pragma once

#include "platform/platform.h"

// `"FOLDER\PROGRAM" ARGS EXTRA`: the run text's program (a quoted path whole, else its
// first word) joined to the folder and quoted, then its arguments and `extra` (may be
// null). A LocalAlloc block, or null when memory is short.
char* build_run_command(const char* folder, const char* run_text, const char* extra);
// Starts app.run_command in app.unzip_folder and waits until it and every process it
// started have ended; exit_code becomes the program's. A start that fails is reported
// (message 3) and ends with EXIT_RUN_FAILED.
void run_program();
// Makes a new, uniquely named folder under the user's temporary folder and makes it the
// destination (app.temp_folder and app.unzip_folder). False, reported, when it cannot.
bool make_temp_folder();
// Removes app.temp_folder and everything in it. A junction or symbolic link inside is
// removed itself, never entered, so nothing outside the folder is touched.
void remove_temp_folder();
