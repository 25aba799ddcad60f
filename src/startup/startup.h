// The start-up sequence and what it calls directly.
#pragma once

#include "base/app_state.h"

// Start-up. program_entry lives in the Win32-only entry file.
int sfx_main(HINSTANCE instance, HINSTANCE previous, char* command_tail, int show);
// The text after the program name and its one delimiter (points into `line`).
char* split_command_line(char* line);
void init_archive_access();
void release_archive_access();
void find_long_name(char* path);
