// Host stand-ins for the wide calls over paths, folders and values (host_win32.h): the same
// state as the ANSI calls, whose texts tests set in UTF-8, given in UTF-16.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host_state.h"

using namespace host;

// Copies `value` (UTF-8) out as UTF-16 like Win32: the units written, or the size needed
// with the terminator when it does not fit.
static DWORD copy_wide(const std::string& value, LPWSTR out, DWORD size) {
  std::u16string wide = host_wide(value);
  // The size counts the terminator: for a value of 3 units and a size of 3, nothing is written and
  // 4 is returned, so the caller can retry with a larger buffer.
  if (wide.size() + 1 > size) return DWORD(wide.size() + 1);
  memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return DWORD(wide.size());
}

// Zeroes the whole record so times and sizes read as zero, then cuts the name to MAX_PATH - 1
// units so its terminator always fits.
static void fill_found(const std::pair<DWORD, std::string>& item, WIN32_FIND_DATAW* found) {
  memset(found, 0, sizeof *found);
  found->dwFileAttributes = item.first;
  std::u16string name = host_wide(item.second).substr(0, MAX_PATH - 1);
  memcpy(found->cFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
}

// "FOLDER\*" lists the folder (with "." and ".."); any other path finds itself.
HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW* found) {
  std::string p = utf8_of(path);
  // An empty path, or one ending in a separator, finds nothing.
  if (p.empty() || is_sep(p.back())) return INVALID_HANDLE_VALUE;
  std::vector<std::pair<DWORD, std::string>> items;
  // The listing form needs a '*' directly after a separator.
  if (p.size() >= 2 && p.back() == '*' && is_sep(p[p.size() - 2])) {
    // An empty host path means the folder maps to nothing on the host.
    std::string folder = host_path_utf8(p.substr(0, p.size() - 2));
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir) return INVALID_HANDLE_VALUE;
    // readdir yields "." and ".." as well, in the order the host returns them.
    while (struct dirent* d = readdir(dir))
      items.emplace_back(attributes_of_item(folder + "/" + d->d_name), d->d_name);
    closedir(dir);
  } else {
    std::string item = host_path_utf8(p);
    if (item.empty() || access(item.c_str(), F_OK) != 0) return INVALID_HANDLE_VALUE;
    // With no '/' in the path, npos + 1 wraps to 0 and the whole path is the name.
    items.emplace_back(attributes_of_item(item), item.substr(item.find_last_of('/') + 1));
  }
  if (items.empty()) return INVALID_HANDLE_VALUE;
  // Each search gets a fresh id from the counter; that id is the handle. The stored index starts
  // at 1 because item 0 is returned now.
  uintptr_t id = state().next_search++;
  state().wide_searches[id] = {items, 1};
  fill_found(items[0], found);
  return reinterpret_cast<HANDLE>(id);
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) {
  auto it = state().wide_searches.find(reinterpret_cast<uintptr_t>(search));
  // An unknown handle, or one whose items have all been returned, gives FALSE.
  if (it == state().wide_searches.end() || it->second.second >= it->second.first.size())
    return FALSE;
  fill_found(it->second.first[it->second.second++], found);
  return TRUE;
}

// The attributes are ignored; the call succeeds when the path exists.
BOOL SetFileAttributesW(LPCWSTR path, DWORD) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

DWORD GetTempPathW(DWORD size, LPWSTR path) {
  std::string value = state().windows_directory;
  // Matches TMP in any case; when several names match, the last one the loop meets wins. Without
  // one, the Windows folder is used.
  for (const auto& e : state().env)
    if (lower_text(e.first) == "tmp") value = e.second;
  // An empty value becomes a lone backslash.
  if (value.empty() || !is_sep(value.back())) value += '\\';
  return copy_wide(value, path, size);
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR path, DWORD size) {
  // Like GetModuleFileNameA: a path that does not fit is cut, without its terminator.
  std::u16string wide = host_wide(state().module_path);
  // Example: a 10-unit path with a size of 10 copies all 10 units, writes no terminator and
  // returns 10.
  if (DWORD(wide.size()) >= size) {
    memcpy(path, wide.data(), size * sizeof(WCHAR));
    return size;
  }
  memcpy(path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return DWORD(wide.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  std::string p = utf8_of(path);
  std::string folder = host_path_utf8(p);
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  // A bare drive such as "C:" is stored as "C:\" so that it names the drive's root.
  if (p.size() == 2 && p[1] == ':') p += '\\';
  state().current_directory = p;
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR path) {
  return copy_wide(state().current_directory, path, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size) {
  auto it = state().env.find(utf8_of(name));
  if (it == state().env.end()) return 0;
  return copy_wide(it->second, value, size);
}

// As ExpandEnvironmentStringsA, over UTF-8; the size counts UTF-16 units.
DWORD ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR out, DWORD size) {
  std::string source = utf8_of(text);
  char expanded[65536];
  // Expands over UTF-8 into a 64 KiB scratch buffer, then converts the result to UTF-16.
  ExpandEnvironmentStringsA(source.c_str(), expanded, sizeof expanded);
  std::u16string wide = host_wide(expanded);
  // Writes only when the text and its terminator fit, but returns the count with the terminator in
  // both cases.
  if (wide.size() < size) memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return DWORD(wide.size() + 1);
}

UINT GetWindowsDirectoryW(LPWSTR path, UINT size) {
  return copy_wide(state().windows_directory, path, size);
}

int lstrlenW(LPCWSTR text) {
  // A null text counts as 0.
  int n = 0;
  while (text && text[n]) ++n;
  return n;
}

BOOL WriteConsoleW(HANDLE console, const void* text, DWORD count, DWORD* written, void*) {
  // Only the attached console handle takes text.
  if (console != CONSOLE_HANDLE) return FALSE;
  // The count units are converted to UTF-8 and appended to the recorded console text.
  std::u16string wide(static_cast<const WCHAR*>(text), count);
  state().console_text += utf8_of(wide.c_str());
  *written = count;
  return TRUE;
}
