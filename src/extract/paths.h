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
void remove_folder(const char* path);   // an empty folder
// Removes the folders of `path` (a file's, or a folder's ending in a separator) that lie
// past its first `from` bytes, deepest first: they were made for an entry that failed.
void remove_folders_from(char* path, uint32_t from);
bool drive_is_valid(const char* path);
void strip_trailing_backslash(char* path);
