// Host stand-ins for the file calls: opening, reading and writing files tracked by
// descriptor, folder listings, attributes, drives and their labels, the console, file times.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/host_state.h"

using namespace host;

// A name that maps nowhere fails here without touching the host. open succeeds on a folder opened
// read-only, hence the fstat refusal. The descriptor is the HFILE; its entry in open_files lets
// delete_file_at refuse the file and host_reset close it.
static HFILE open_tracked(const std::string& p, int flags) {
  HOST_GUARD;
  if (p.empty()) return HFILE_ERROR;
  int fd = open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return HFILE_ERROR;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return HFILE_ERROR;
  }
  state().open_files[fd] = p;
  return fd;
}

HFILE _lopen(LPCSTR path, int) { return open_tracked(host_path(path), O_RDONLY); }

HFILE _lcreat(LPCSTR path, int) {
  HOST_GUARD;
  // The injected failure is taken before the path is opened, so a failed creation leaves no file
  // behind and does not empty an existing one.
  if (!take_file_call(HOST_CREATE)) return HFILE_ERROR;
  return open_tracked(host_path(path), O_WRONLY | O_CREAT | O_TRUNC);
}

// Loops over short reads, so fewer than count bytes come back only at end of file or on an error.
// An error after some bytes answers those bytes; an error before any answers UINT(-1).
UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  UINT done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = read(file, out + done, count - done);
    if (n < 0) return done ? done : UINT(-1);
    if (n == 0) break;
    done += UINT(n);
  }
  return done;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  // The sleep comes before the guard, so a slow writer holds nothing while it waits.
  if (int delay = state().write_delay_us) usleep(useconds_t(delay));
  HOST_GUARD;
  HostState& s = state();
  UINT allowed = count;
  // With a limit of 100, 90 written and count 20, room is 10: ten bytes are written and answered,
  // and the total reaches 100. Every later call then answers 0 without writing.
  if (s.write_limit >= 0) {
    long long room = s.write_limit - s.written_total;
    if (room < 0) room = 0;
    if (room < count) allowed = UINT(room);
  }
  UINT done = 0;
  while (done < allowed) {
    ssize_t n = write(file, buffer + done, allowed - done);
    if (n <= 0) return done ? done : UINT(-1);
    done += UINT(n);
  }
  s.written_total += done;
  return done;
}

// Like Win32's, the answer is the new position's low 32 bits; a position that needs more
// (4 GiB or beyond) is refused and the file stays where it was.
LONG _llseek(HFILE file, LONG offset, int origin) {
  int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t before = lseek(file, 0, SEEK_CUR);
  off_t r = lseek(file, offset, whence);
  if (r > off_t(0xFFFFFFFF)) {
    lseek(file, before, SEEK_SET);
    return -1;
  }
  return r < 0 ? -1 : LONG(r);
}

// The entry leaves open_files even when close fails. Through the short-circuit, a failing close
// does not use up an injected HOST_CLOSE count.
HFILE _lclose(HFILE file) {
  HOST_GUARD;
  state().open_files.erase(file);
  bool closed = close(file) == 0;
  return closed && take_file_call(HOST_CLOSE) ? 0 : HFILE_ERROR;
}

// A search names one item: an empty path or one that ends in a separator (a folder's or a
// drive's root written as "C:\\") finds nothing on Windows, where stat would succeed.
static HANDLE list_folder(const std::string& folder);

// Two shapes are served. FOLDER\* lists the folder and answers its first entry at once; a plain
// name answers that one item under a constant handle. Other wildcards reach host_path, which
// refuses '*' and '?', so C:\a\*.txt finds nothing.
HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA* found) {
  size_t n = strlen(path);
  if (n == 0 || is_sep(path[n - 1])) return INVALID_HANDLE_VALUE;
  if (n >= 2 && path[n - 1] == '*' && is_sep(path[n - 2])) {
    HANDLE search = list_folder(std::string(path, n - 2));
    // An empty listing is closed here, so the caller gets INVALID_HANDLE_VALUE and has no handle
    // to free.
    if (search != INVALID_HANDLE_VALUE && !FindNextFileA(search, found)) {
      FindClose(search);
      return INVALID_HANDLE_VALUE;
    }
    return search;
  }
  std::string p = host_path(path);
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0) return INVALID_HANDLE_VALUE;
  memset(found, 0, sizeof *found);
  found->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0x80;
  // The name is the host path's last part turned back into ANSI, with '?' for what Latin-1 cannot
  // hold, and cut to fit cFileName.
  std::string name = p.substr(p.find_last_of('/') + 1);
  snprintf(found->cFileName, sizeof found->cFileName, "%s", ansi_of_utf8(name).c_str());
  return reinterpret_cast<HANDLE>(uintptr_t(1));
}

// lstat sees the link and stat sees its target. A link to a folder answers directory and reparse
// point; a link whose target is gone answers normal and reparse point.
DWORD host::attributes_of_item(const std::string& p) {
  struct stat st, link;
  bool is_link = lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  bool is_dir = stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return (is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL) |
         (is_link ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

static void fill_found(const std::string& p, const std::string& name, WIN32_FIND_DATAA* found) {
  memset(found, 0, sizeof *found);
  found->dwFileAttributes = attributes_of_item(p);
  snprintf(found->cFileName, sizeof found->cFileName, "%s", ansi_of_utf8(name).c_str());
}

// "FOLDER\*": every item of the folder, listed when the search starts.
static HANDLE list_folder(const std::string& folder) {
  // The listing is taken whole at this point, "." and ".." included, so changes to the folder
  // during the search are not seen.
  std::string p = host_path(folder);
  DIR* dir = p.empty() ? nullptr : opendir(p.c_str());
  if (!dir) return INVALID_HANDLE_VALUE;
  std::vector<WIN32_FIND_DATAA> items;
  while (struct dirent* d = readdir(dir)) {
    items.emplace_back();
    fill_found(p + "/" + d->d_name, d->d_name, &items.back());
  }
  closedir(dir);
  uintptr_t id = state().next_search++;
  state().searches[id] = {items, 0};
  return reinterpret_cast<HANDLE>(id);
}

// searches maps the handle to the items and a cursor; an unknown handle or a used-up listing
// answers FALSE.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found) {
  auto it = state().searches.find(reinterpret_cast<uintptr_t>(search));
  if (it == state().searches.end() || it->second.second >= it->second.first.size()) return FALSE;
  *found = it->second.first[it->second.second++];
  return TRUE;
}

// Both maps are cleared, so one FindClose serves ANSI and wide searches alike; an unknown handle
// still answers TRUE.
BOOL FindClose(HANDLE search) {
  state().searches.erase(reinterpret_cast<uintptr_t>(search));
  state().wide_searches.erase(reinterpret_cast<uintptr_t>(search));
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  std::string p = host_path(path);
  struct stat st;
  if (p.empty() || lstat(p.c_str(), &st) != 0) return FALSE;
  // A link is unlinked rather than followed, so the link goes and its target stays.
  return (S_ISLNK(st.st_mode) ? unlink(p.c_str()) : rmdir(p.c_str())) == 0;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string p = host_path_utf8(utf8_of(path));
  struct stat st;
  if (p.empty() || lstat(p.c_str(), &st) != 0) return FALSE;
  return (S_ISLNK(st.st_mode) ? unlink(p.c_str()) : rmdir(p.c_str())) == 0;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD) {
  // Changes nothing: it succeeds exactly when GetFileAttributesA finds the item.
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// TMP is matched by its lowered name; without it the Windows folder is used, with a backslash
// added when missing. If value and terminator do not fit, nothing is copied and the size needed is
// answered. For C:\T\, size 5 answers 6, while size 6 copies it and answers 5.
DWORD GetTempPathA(DWORD size, LPSTR path) {
  std::string value = state().windows_directory;
  for (const auto& e : state().env)
    if (lower_text(e.first) == "tmp") value = e.second;
  if (value.empty() || !is_sep(value.back())) value += '\\';
  if (value.size() >= size) return DWORD(value.size() + 1);
  memcpy(path, value.c_str(), value.size() + 1);
  return DWORD(value.size());
}

// `p` is a host path; `windows_path` the name the program gave, whose wildcards name nothing.
static DWORD attributes_at(const std::string& p, const std::string& windows_path) {
  struct stat st;
  if (p.empty() || windows_path.find_first_of("*?") != std::string::npos || stat(p.c_str(), &st) != 0)
    return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

static BOOL make_folder_at(const std::string& p) { return !p.empty() && mkdir(p.c_str(), 0755) == 0; }

// Like Win32 without FILE_SHARE_DELETE: a file open through these calls is not deleted.
static BOOL delete_file_at(const std::string& p) {
  HOST_GUARD;
  if (p.empty()) return FALSE;
  // Any descriptor still open on this host path makes the deletion fail.
  for (const auto& file : state().open_files)
    if (file.second == p) return FALSE;
  struct stat st;
  // lstat is used so that a link is deleted itself; folders are refused here.
  if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FALSE;
  return unlink(p.c_str()) == 0;
}

BOOL DeleteFileA(LPCSTR path) {
  HOST_GUARD;
  return delete_file_at(host_path(path));
}

BOOL DeleteFileW(LPCWSTR path) {
  HOST_GUARD;
  return delete_file_at(host_path_utf8(utf8_of(path)));
}

DWORD GetFileAttributesA(LPCSTR path) { return attributes_at(host_path(path), path); }

BOOL CreateDirectoryA(LPCSTR path, void*) { return make_folder_at(host_path(path)); }

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string text = utf8_of(path);
  // The long form's '?' is no wildcard.
  size_t prefix = text.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
  return attributes_at(host_path_utf8(text), text.substr(prefix));
}

BOOL CreateDirectoryW(LPCWSTR path, void*) { return make_folder_at(host_path_utf8(utf8_of(path))); }

// The calls the program makes: an existing file opened for reading, a file created or
// emptied for writing, a file appended to (made when missing).
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  HOST_GUARD;
  int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (disposition == OPEN_EXISTING) flags = access & GENERIC_WRITE ? O_RDWR : O_RDONLY;
  if (disposition == OPEN_ALWAYS) flags = O_WRONLY | O_CREAT | O_APPEND;
  if (flags & O_TRUNC && !take_file_call(HOST_CREATE)) return INVALID_HANDLE_VALUE;
  HFILE file = open_tracked(host_path_utf8(utf8_of(path)), flags);
  return file == HFILE_ERROR ? INVALID_HANDLE_VALUE : HFILE_TO_HANDLE(file);
}

HANDLE GetStdHandle(DWORD) { return nullptr; }

// The answer is remembered: CreateFileA hands out the console only after an attach that succeeded.
BOOL AttachConsole(DWORD) {
  HostState& s = state();
  s.attached = s.parent_console;
  return s.attached;
}

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  if (strcmp(path, "CONOUT$") == 0)
    return state().attached ? CONSOLE_HANDLE : INVALID_HANDLE_VALUE;
  // Every other name is opened for appending, made when missing, whatever the access and
  // disposition.
  HFILE file = open_tracked(host_path(path), O_WRONLY | O_CREAT | O_APPEND);
  return file == HFILE_ERROR ? INVALID_HANDLE_VALUE : HFILE_TO_HANDLE(file);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD* written, void*) {
  // Console writes always take every byte. File writes go through _lwrite, so its delay and write
  // limit apply, and they succeed only when all bytes went.
  if (file == CONSOLE_HANDLE) {
    state().console_text.append(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
  }
  *written = _lwrite(HFILE(intptr_t(file)), static_cast<LPCSTR>(buffer), count);
  return *written == count;
}

BOOL CloseHandle(HANDLE handle) {
  // close_sync_object is tried first, then the fixed pseudo-handles, which close without effect;
  // anything else is taken as a descriptor.
  if (close_sync_object(handle)) return TRUE;
  if (handle == CONSOLE_HANDLE || handle == PROCESS_HANDLE || handle == THREAD_HANDLE ||
      handle == JOB_HANDLE)
    return TRUE;
  return _lclose(HFILE(intptr_t(handle))) == 0;
}

DWORD GetLastError(void) { return state().last_error; }

static void note_drive_query() {
  // Keeps the highest count of running threads seen at any drive query.
  state().threads_at_drive_query = std::max(state().threads_at_drive_query, running_threads());
}

int host_threads_at_drive_query() {
  int most = state().threads_at_drive_query;
  state().threads_at_drive_query = 0;
  return most;
}

UINT GetDriveTypeA(LPCSTR root) {
  note_drive_query();
  if (!root || !root[0] || root[1] != ':') return DRIVE_NO_ROOT_DIR;
  auto it = state().drives.find(upper(root[0]));
  return it == state().drives.end() ? DRIVE_NO_ROOT_DIR : it->second.type;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD*, DWORD*, DWORD*,
                           LPSTR, DWORD) {
  note_drive_query();
  // Only the first character of root is looked at; the label is cut to name_size, terminator
  // included.
  if (!root || !root[0]) return FALSE;
  auto it = state().drives.find(upper(root[0]));
  if (it == state().drives.end()) return FALSE;
  if (name && name_size) snprintf(name, name_size, "%s", it->second.label.c_str());
  return TRUE;
}

// FILETIME counts 100 ns steps from 1601-01-01.
static const long long EPOCH_1601_TO_1970 = 11644473600LL;

static bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME out) {
  // Day in bits 0 to 4, month in 5 to 8, years since 1980 in 9 to 15; seconds are kept in
  // two-second units, so a field of 29 gives 58 s, while 30 or 31 (60, 62 s) is refused below.
  int day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  int sec = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || sec > 59) return FALSE;
  int limit = month_days[month - 1] + (month == 2 && leap(year));
  // Day limits follow the month, so February 29 passes only in a leap year.
  if (day > limit) return FALSE;
  long long days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += month_days[m - 1] + (m == 2 && leap(year));
  days += day - 1;
  long long secs = days * 86400 + hour * 3600 + minute * 60 + sec + EPOCH_1601_TO_1970;
  unsigned long long ticks = (unsigned long long)secs * 10000000ULL;
  out->dwLowDateTime = DWORD(ticks);
  out->dwHighDateTime = DWORD(ticks >> 32);
  return TRUE;
}

// The host's local time is UTC, so results do not depend on the machine's zone.
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME out) {
  *out = *local;
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* accessed,
                 const FILETIME* written) {
  auto to_timespec = [](const FILETIME* t, struct timespec* ts) {
    unsigned long long ticks = ((unsigned long long)t->dwHighDateTime << 32) | t->dwLowDateTime;
    ts->tv_sec = time_t(ticks / 10000000ULL) - EPOCH_1601_TO_1970;
    ts->tv_nsec = long(ticks % 10000000ULL) * 100;
  };
  struct timespec ts[2];
  to_timespec(accessed, &ts[0]);
  to_timespec(written, &ts[1]);
  // The injected failure is taken after the conversion and before futimens, so a failed call
  // leaves the file's times as they were.
  if (!take_file_call(HOST_TIME)) return FALSE;
  return futimens(int(intptr_t(file)), ts) == 0;
}

void host_fail_file_call(HostFileCall call, int successful_calls) {
  state().file_calls_left[call] = successful_calls;
}

void host_slow_writes(int microseconds) { state().write_delay_us = microseconds; }
