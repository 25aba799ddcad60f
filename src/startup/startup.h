// The start-up sequence and what it calls directly.
#pragma once

#include "base/app_state.h"

// Start-up. program_entry lives in the Win32-only entry file.
// `command_tail` is the command line after the program name (command_line.h).
int sfx_main(HINSTANCE instance, HINSTANCE previous, const WCHAR* command_tail, int show);
void init_archive_access();
void release_archive_access();
void find_long_name(char* path);
