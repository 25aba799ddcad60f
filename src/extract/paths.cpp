// Path utilities shared by entry extraction and the folder defaults. Windows accepts both
// separators, and so does every test here.
#include "extract/paths.h"
#include "base/bytes.h"
#include "base/limits.h"
#include "base/wide_path.h"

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
  DWORD attributes = GetFileAttributesW(WidePath(path).name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (folder_flag && (attributes & FILE_ATTRIBUTE_DIRECTORY)) *folder_flag = true;
  return true;
}

bool create_folder(const char* path) { return !CreateDirectoryW(WidePath(path).name, nullptr); }

// CreateFileW with what _lcreat asks for: read and write, shared, created or emptied.
HFILE create_file(const char* path) {
  HANDLE file = CreateFileW(WidePath(path).name, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : HFILE(INT_PTR(file));
}

bool delete_file(const char* path) { return DeleteFileW(WidePath(path).name); }

void remove_folder(const char* path) { RemoveDirectoryW(WidePath(path).name); }

void remove_folders_from(char* path, uint32_t from) {
  for (uint32_t n = uint32_t(file_name_part(path) - path); from && n > from;) {
    path[n - 1] = '\0';
    remove_folder(path);
    n = uint32_t(file_name_part(path) - path);
  }
}

bool drive_is_valid(const char* path) {
  char root[4] = {path[0], ':', '\\', '\0'};
  return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

void strip_trailing_backslash(char* path) {
  uint32_t n = text_length(path);
  if (n > 2 && path[n - 1] == '\\' && path[n - 2] != '\\' && path[n - 2] != ':')
    path[n - 1] = '\0';
}
