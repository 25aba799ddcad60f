// Where the folder field starts when the builder named no folder: TMP, then TEMP, then the
// Windows folder's TEMP subfolder. A candidate qualifies only whole: a value cut to fit
// its buffer would name another folder, so a value that does not fit is passed over like
// an unset one. Whether TMP or TEMP exist is not examined; entry extraction creates
// missing folders when it writes the first entry.
#include "extract/paths.h"
#include "base/bytes.h"
#include "base/app_state.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/folders.h"

// The values are read in the wide form (a profile name may hold any character) and kept
// in UTF-8, as every path is.
bool env_folder(const WCHAR* name, char* buffer) {
  // A value that does not fit answers the size it needs, which is PATH_CAPACITY or more.
  WCHAR value[PATH_CAPACITY];
  DWORD length = GetEnvironmentVariableW(name, value, PATH_CAPACITY);
  if (length == 0 || length >= PATH_CAPACITY || !value[0]) return false;
  wide_to_utf8(value, buffer, FOLDER_TEXT_CAPACITY);
  return !has_unsupported_chars(buffer);
}

bool windows_temp_folder(char* buffer) {
  WCHAR folder[WINDOWS_FOLDER_SIZE];
  UINT length = GetWindowsDirectoryW(folder, WINDOWS_FOLDER_SIZE);
  if (length == 0 || length >= WINDOWS_FOLDER_SIZE) return false;
  wide_to_utf8(folder, buffer, FOLDER_TEXT_CAPACITY);
  append_separator(buffer);
  const char* temp = message_text(MSG_TEMP);
  byte_copy(buffer + text_length(buffer), temp, text_length(temp) + 1);
  bool is_folder = false;
  if (!file_exists(buffer, &is_folder)) {
    if (create_folder(buffer)) return false;  // create_folder answers true on failure
  } else if (!is_folder) {
    return false;
  }
  // Tested last, so a folder may have been created and still be refused.
  return !has_unsupported_chars(buffer);
}

bool default_folder(char* destination) {
  static const WCHAR TMP[] = {'T', 'M', 'P', 0};
  static const WCHAR TEMP[] = {'T', 'E', 'M', 'P', 0};
  char work[FOLDER_TEXT_CAPACITY + 8];
  if (!env_folder(TMP, work) && !env_folder(TEMP, work) && !windows_temp_folder(work))
    return false;
  strip_trailing_backslash(work);
  byte_copy(destination, work, text_length(work) + 1);
  return true;
}

void current_folder(char* folder) {
  WCHAR wide[PATH_CAPACITY];
  DWORD n = GetCurrentDirectoryW(PATH_CAPACITY, wide);
  if (n == 0 || n >= PATH_CAPACITY) wide[0] = 0;
  wide_to_utf8(wide, folder, FOLDER_TEXT_CAPACITY);
}

void initial_folder(char* folder) {
  if (!folder[0])
    default_folder(folder);
  else if (folder[0] == '.' && !folder[1])
    current_folder(folder);
}
