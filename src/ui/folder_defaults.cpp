// Where the folder field starts when the builder named no folder: TMP, then TEMP, then the
// Windows folder's TEMP subfolder. A candidate qualifies only whole: a value cut to fit
// its buffer would name another folder, so a value that does not fit is passed over like
// an unset one. Whether TMP or TEMP exist is not examined; entry extraction creates
// missing folders when it writes the first entry.
#include "extract/paths.h"
#include "base/bytes.h"
#include "base/app_state.h"
#include "base/messages.h"
#include "ui/folders.h"

bool env_folder(const char* name, char* buffer) {
  // A value that does not fit answers the size it needs, which is PATH_CAPACITY or more.
  DWORD length = GetEnvironmentVariableA(name, buffer, PATH_CAPACITY);
  return length != 0 && length < PATH_CAPACITY && buffer[0] && !has_unsupported_chars(buffer);
}

bool windows_temp_folder(char* buffer) {
  UINT length = GetWindowsDirectoryA(buffer, WINDOWS_FOLDER_SIZE);
  if (length == 0 || length >= WINDOWS_FOLDER_SIZE) return false;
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
  char work[ENTRY_PATH_CAPACITY];
  if (!env_folder("TMP", work) && !env_folder("TEMP", work) && !windows_temp_folder(work))
    return false;
  strip_trailing_backslash(work);
  byte_copy(destination, work, text_length(work) + 1);
  return true;
}

void initial_folder(char* folder) {
  if (!folder[0])
    default_folder(folder);
  else if (folder[0] == '.' && !folder[1])
    GetCurrentDirectoryA(PATH_CAPACITY, folder);
}
