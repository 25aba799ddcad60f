// Path utilities shared by entry extraction and the folder defaults.
#pragma once

#include "platform/platform.h"

bool is_separator(char c);  // '\\' or '/'
void append_separator(char* text);
const char* file_name_part(const char* path);
// Paths are UTF-8 (base/wide_path.h).
bool file_exists(const char* path, bool* folder_flag);
bool create_folder(const char* path);  // true when the creation FAILED
HFILE create_file(const char* path);   // created or emptied; HFILE_ERROR on failure
bool delete_file(const char* path);    // true when the file is gone
bool drive_is_valid(const char* path);
void strip_trailing_backslash(char* path);
