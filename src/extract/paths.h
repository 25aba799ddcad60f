// Path utilities shared by entry extraction and the folder defaults.
#pragma once

#include "platform/platform.h"

bool is_separator(char c);  // '\\' or '/'
void append_separator(char* text);
const char* file_name_part(const char* path);
// Paths are ANSI unless `utf8` says they are UTF-8; those go to the wide calls.
bool file_exists(const char* path, bool* folder_flag, bool utf8 = false);
bool create_folder(const char* path, bool utf8 = false);  // true when the creation FAILED
HFILE create_file(const char* path, bool utf8);  // created or emptied; HFILE_ERROR on failure
bool delete_file(const char* path, bool utf8);   // true when the file is gone
void remove_folder(const char* path, bool utf8);  // an empty folder
bool drive_is_valid(const char* path);
void strip_trailing_backslash(char* path);
