// Path utilities shared by entry extraction and the folder defaults. Windows accepts both
// separators, and so does every test here.
#include "extract/paths.h"
#include "base/bytes.h"

bool is_separator(char c) { return c == '\\' || c == '/'; }

void append_separator(char* text) {
  uint32_t n = text_length(text);
  if (n != 0 && is_separator(text[n - 1])) return;
  text[n] = '\\';
  text[n + 1] = '\0';
}

const char* file_name_part(const char* path) {
  // The first character is never examined, so a lone leading separator stays with the name.
  for (int32_t i = int32_t(text_length(path)) - 1; i >= 1; --i)
    if (is_separator(path[i])) return path + i + 1;
  return path;
}

// The attributes answer existence with one cheap call (a directory search is a dozen times
// dearer under Wine) and take no wildcards: a name with '*' or '?' exists as itself or not.
bool file_exists(const char* path, bool* folder_flag) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (folder_flag && (attributes & FILE_ATTRIBUTE_DIRECTORY)) *folder_flag = true;
  return true;
}

bool create_folder(const char* path) { return !CreateDirectoryA(path, nullptr); }

bool drive_is_valid(const char* path) {
  char root[4] = {path[0], ':', '\\', '\0'};
  return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

void strip_trailing_backslash(char* path) {
  uint32_t n = text_length(path);
  if (n > 2 && path[n - 1] == '\\' && path[n - 2] != '\\' && path[n - 2] != ':')
    path[n - 1] = '\0';
}
