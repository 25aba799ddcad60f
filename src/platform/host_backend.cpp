// Host stand-ins for the Win32 calls, over POSIX. Windows paths (either separator, drive
// letters, UNC) are mapped onto host folders that a test chooses; message boxes are
// answered from a script and recorded, so tests can assert every text the program shows.
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host_control.h"

namespace {

struct Drive {
  std::string folder;
  UINT type;
  std::string label;
};

struct HostState {
  std::map<char, Drive> drives;
  std::string unc_root;
  std::string current_directory = "C:\\";
  std::string module_path = "C:\\SETUP.EXE";
  std::string command_line = "\"C:\\SETUP.EXE\"";
  std::vector<char> command_line_copy;
  std::map<std::string, std::string> env;
  std::string windows_directory = "C:\\WINDOWS";
  UINT acp = 1252;
  DWORD version = 0x1DB10106;  // 6.1, NT family
  std::deque<int> answers;
  std::deque<std::pair<char, Drive>> insertions;  // one per box shown
  std::vector<RecordedBox> boxes;
  int unscripted = 0;
  std::vector<RecordedDlgMessage> dlg_messages;
  std::vector<std::pair<int, std::string>> dlg_texts;
  int repaints = 0;
  long long allocations_left = -1;
  long long allocations_made = 0;
  long long write_limit = -1;
  long long written_total = 0;
  std::map<int, std::string> open_files;  // descriptor -> host path
  HostExitHook exit_hook = nullptr;
  std::string system_directory = "C:\\WINDOWS\\system32";
  bool offers_dll_directories = true;
  std::vector<std::string> loader_calls;
  std::map<std::string, std::string> classes_root;  // key (lower case) -> default value
  int registry_queries = 0;
  bool shift_down = false;
  UINT launch_result = 33;  // above 31: started
  void (*box_hook)() = nullptr;
  std::vector<RecordedLaunch> launches;
  bool parent_console = true;
  bool attached = false;
  std::string console_text;
  DWORD last_error = 0;
  DWORD tick = 0;
  DWORD tick_step = 1000;  // a slow machine by default: every refresh is due
  std::map<uintptr_t, std::pair<std::vector<WIN32_FIND_DATAA>, size_t>> searches;
  uintptr_t next_search = 0x100;
  std::vector<RecordedProcess> processes;
  DWORD process_error = 0;
  DWORD process_exit = 0;
  int busy_polls = 0;
  int job_polls = 0;
  void (*job_poll_hook)() = nullptr;
};

HostState& state() {
  static HostState s;
  return s;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
std::string lower_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = lower(c);
  return out;
}
bool is_sep(char c) { return c == '\\' || c == '/'; }

// What the wide calls receive, in the UTF-8 that host paths and records use. A lone
// surrogate becomes U+FFFD.
std::string utf8_of(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string join_host(const std::string& base, const std::string& rest) {
  std::string out = base;
  for (char c : rest) out += is_sep(c) ? '/' : c;
  return out;
}

bool take_allocation() {
  HostState& s = state();
  if (s.allocations_left == 0) return false;
  if (s.allocations_left > 0) --s.allocations_left;
  ++s.allocations_made;
  return true;
}

}  // namespace

// ---- test controls ---------------------------------------------------------------

static std::vector<void (*)()>& reset_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

void host_add_reset_hook(void (*hook)()) { reset_hooks().push_back(hook); }

void host_reset() {
  for (void (*hook)() : reset_hooks()) hook();
  HostState& s = state();
  for (const auto& file : s.open_files) close(file.first);
  HostExitHook hook = s.exit_hook;
  s = HostState();
  s.exit_hook = hook;
}

void host_map_drive(char letter, const std::string& host_folder, UINT type,
                    const std::string& label) {
  mkdir(host_folder.c_str(), 0755);
  state().drives[upper(letter)] = Drive{host_folder, type, label};
}

void host_insert_at_next_box(char letter, const std::string& host_folder,
                             const std::string& label) {
  mkdir(host_folder.c_str(), 0755);
  state().insertions.emplace_back(upper(letter), Drive{host_folder, DRIVE_REMOVABLE, label});
}

void host_map_unc(const std::string& host_folder) { state().unc_root = host_folder; }

void host_set_box_hook(void (*hook)()) { state().box_hook = hook; }

// Characters Windows refuses in every file and folder name (the colon only after a drive
// letter): a path holding one names nothing, so no call may find, open or create it.
static bool windows_can_name(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == ':' && i == 1) continue;
    if (c < 0x20 || strchr("<>:\"|?*", c)) return false;
  }
  return true;
}

static std::string host_path_utf8(const std::string& p);

// The ANSI calls' bytes, in the host's ANSI code page (Latin-1), as UTF-8; and back, with
// '?' for what that code page cannot hold. So an ANSI and a wide call name the same file.
std::string utf8_of_ansi(const std::string& ansi) {
  std::string out;
  for (unsigned char c : ansi) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

static std::string ansi_of_utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    bool latin1 = (c == 0xC2 || c == 0xC3) && i + 1 < text.size();
    out += latin1 ? char((c & 0x03) << 6 | (text[i + 1] & 0x3F)) : '?';
    i += extra;
  }
  return out;
}

std::string host_path(const std::string& p) { return host_path_utf8(utf8_of_ansi(p)); }

static std::string host_path_utf8(const std::string& p) {
  HostState& s = state();
  if (!windows_can_name(p)) return "";
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    if (s.unc_root.empty()) return "";
    return join_host(s.unc_root + "/", p.substr(2));
  }
  if (p.size() >= 2 && p[1] == ':') {
    auto it = s.drives.find(upper(p[0]));
    if (it == s.drives.end()) return "";
    std::string rest = p.substr(2);
    if (!rest.empty() && !is_sep(rest[0])) {
      // Drive-relative: taken from the root here, as the program never relies on a
      // per-drive current folder.
      rest = "\\" + rest;
    }
    return join_host(it->second.folder, rest);
  }
  const std::string& cwd = s.current_directory;
  if (!p.empty() && is_sep(p[0])) return host_path_utf8(cwd.substr(0, 2) + p);
  std::string base = cwd;
  if (!base.empty() && !is_sep(base.back())) base += '\\';
  return host_path_utf8(base + p);
}

void host_set_current_directory(const std::string& p) { state().current_directory = p; }
void host_set_module_path(const std::string& p) { state().module_path = p; }
void host_set_command_line(const std::string& line) { state().command_line = line; }
void host_set_env(const std::string& name, const char* value) {
  if (value)
    state().env[name] = value;
  else
    state().env.erase(name);
}
void host_set_windows_directory(const std::string& p) { state().windows_directory = p; }
void host_set_acp(UINT cp) { state().acp = cp; }
void host_set_version(DWORD v) { state().version = v; }
void host_push_answer(int answer) { state().answers.push_back(answer); }
std::vector<RecordedBox>& host_boxes() { return state().boxes; }
int host_unscripted_boxes() { return state().unscripted; }
std::vector<RecordedDlgMessage>& host_dlg_messages() { return state().dlg_messages; }
std::vector<std::pair<int, std::string>>& host_dlg_texts() { return state().dlg_texts; }
int host_repaints() { return state().repaints; }
void host_set_tick(DWORD tick, DWORD step) {
  state().tick = tick - step;
  state().tick_step = step;
}
DWORD host_tick() { return state().tick; }
void host_fail_alloc_after(int n) { state().allocations_left = n; }
long long host_allocations() { return state().allocations_made; }
void host_limit_writes(long long total) {
  state().write_limit = total;
  state().written_total = 0;
}
int host_open_files() { return int(state().open_files.size()); }
void host_set_exit_hook(HostExitHook hook) { state().exit_hook = hook; }
void host_set_system_directory(const std::string& p) { state().system_directory = p; }
void host_offer_dll_directories(bool offered) { state().offers_dll_directories = offered; }
std::vector<std::string>& host_loader_calls() { return state().loader_calls; }
void host_set_classes_root_value(const std::string& key, const char* value) {
  if (value)
    state().classes_root[lower_text(key)] = value;
  else
    state().classes_root.erase(lower_text(key));
}
int host_registry_queries() { return state().registry_queries; }
void host_set_shift_down(bool down) { state().shift_down = down; }
void host_set_launch_result(UINT result) { state().launch_result = result; }
std::vector<RecordedLaunch>& host_launches() { return state().launches; }
void host_set_parent_console(bool present) { state().parent_console = present; }
std::string& host_console_text() { return state().console_text; }
void host_set_last_error(DWORD error) { state().last_error = error; }

// ---- files -----------------------------------------------------------------------

static HFILE open_tracked(const std::string& p, int flags) {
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
  return open_tracked(host_path(path), O_WRONLY | O_CREAT | O_TRUNC);
}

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
  HostState& s = state();
  UINT allowed = count;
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

HFILE _lclose(HFILE file) {
  state().open_files.erase(file);
  return close(file) == 0 ? 0 : HFILE_ERROR;
}

// A search names one item: an empty path or one that ends in a separator (a folder's or a
// drive's root written as "C:\\") finds nothing on Windows, where stat would succeed.
static HANDLE list_folder(const std::string& folder);

HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA* found) {
  size_t n = strlen(path);
  if (n == 0 || is_sep(path[n - 1])) return INVALID_HANDLE_VALUE;
  if (n >= 2 && path[n - 1] == '*' && is_sep(path[n - 2])) {
    HANDLE search = list_folder(std::string(path, n - 2));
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
  std::string name = p.substr(p.find_last_of('/') + 1);
  snprintf(found->cFileName, sizeof found->cFileName, "%s", ansi_of_utf8(name).c_str());
  return reinterpret_cast<HANDLE>(uintptr_t(1));
}

static void fill_found(const std::string& p, const std::string& name, WIN32_FIND_DATAA* found) {
  struct stat st, link;
  memset(found, 0, sizeof *found);
  bool is_link = lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  bool is_dir = stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  found->dwFileAttributes = (is_dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL) |
                            (is_link ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  snprintf(found->cFileName, sizeof found->cFileName, "%s", ansi_of_utf8(name).c_str());
}

// "FOLDER\*": every item of the folder, listed when the search starts.
static HANDLE list_folder(const std::string& folder) {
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

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found) {
  auto it = state().searches.find(reinterpret_cast<uintptr_t>(search));
  if (it == state().searches.end() || it->second.second >= it->second.first.size()) return FALSE;
  *found = it->second.first[it->second.second++];
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  state().searches.erase(reinterpret_cast<uintptr_t>(search));
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  std::string p = host_path(path);
  struct stat st;
  if (p.empty() || lstat(p.c_str(), &st) != 0) return FALSE;
  return (S_ISLNK(st.st_mode) ? unlink(p.c_str()) : rmdir(p.c_str())) == 0;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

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
  if (p.empty()) return FALSE;
  for (const auto& file : state().open_files)
    if (file.second == p) return FALSE;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FALSE;
  return unlink(p.c_str()) == 0;
}

BOOL DeleteFileA(LPCSTR path) { return delete_file_at(host_path(path)); }

BOOL DeleteFileW(LPCWSTR path) { return delete_file_at(host_path_utf8(utf8_of(path))); }

DWORD GetFileAttributesA(LPCSTR path) { return attributes_at(host_path(path), path); }

BOOL CreateDirectoryA(LPCSTR path, void*) { return make_folder_at(host_path(path)); }

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string text = utf8_of(path);
  return attributes_at(host_path_utf8(text), text);
}

BOOL CreateDirectoryW(LPCWSTR path, void*) { return make_folder_at(host_path_utf8(utf8_of(path))); }

HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  // Only the call the program makes: create or truncate, for writing.
  return HFILE_TO_HANDLE(open_tracked(host_path_utf8(utf8_of(path)), O_WRONLY | O_CREAT | O_TRUNC));
}

// The attached console's screen buffer: a handle no file descriptor can be.
static HANDLE const CONSOLE_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000001));

HANDLE GetStdHandle(DWORD) { return nullptr; }

BOOL AttachConsole(DWORD) {
  HostState& s = state();
  s.attached = s.parent_console;
  return s.attached;
}

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  if (strcmp(path, "CONOUT$") == 0)
    return state().attached ? CONSOLE_HANDLE : INVALID_HANDLE_VALUE;
  HFILE file = open_tracked(host_path(path), O_WRONLY | O_CREAT | O_APPEND);
  return file == HFILE_ERROR ? INVALID_HANDLE_VALUE : HFILE_TO_HANDLE(file);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD* written, void*) {
  if (file == CONSOLE_HANDLE) {
    state().console_text.append(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
  }
  *written = _lwrite(HFILE(intptr_t(file)), static_cast<LPCSTR>(buffer), count);
  return *written == count;
}

// The process, thread and job handles of a program run.
static HANDLE const PROCESS_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000010));
static HANDLE const THREAD_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000011));
static HANDLE const JOB_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000012));

BOOL CloseHandle(HANDLE handle) {
  if (handle == CONSOLE_HANDLE || handle == PROCESS_HANDLE || handle == THREAD_HANDLE ||
      handle == JOB_HANDLE)
    return TRUE;
  return _lclose(HFILE(intptr_t(handle))) == 0;
}

DWORD GetLastError(void) { return state().last_error; }

UINT GetDriveTypeA(LPCSTR root) {
  if (!root || !root[0] || root[1] != ':') return DRIVE_NO_ROOT_DIR;
  auto it = state().drives.find(upper(root[0]));
  return it == state().drives.end() ? DRIVE_NO_ROOT_DIR : it->second.type;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD*, DWORD*, DWORD*,
                           LPSTR, DWORD) {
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
  int day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  int sec = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || sec > 59) return FALSE;
  int limit = month_days[month - 1] + (month == 2 && leap(year));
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
  return futimens(int(intptr_t(file)), ts) == 0;
}

// ---- process and system ------------------------------------------------------------

static const HMODULE KERNEL32_MODULE = reinterpret_cast<HMODULE>(uintptr_t(0x7C800000));

LPSTR GetCommandLineA(void) {
  HostState& s = state();
  s.command_line_copy.assign(s.command_line.begin(), s.command_line.end());
  s.command_line_copy.push_back('\0');
  return s.command_line_copy.data();
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name && lower_text(name) == "kernel32.dll") return KERNEL32_MODULE;
  return reinterpret_cast<HMODULE>(uintptr_t(0x400000));
}

// As on older Windows: a path that fills the buffer is cut to its size and left without
// a terminator, and the answer is the size.
DWORD GetModuleFileNameA(HMODULE, LPSTR path, DWORD size) {
  const std::string& p = state().module_path;
  if (DWORD(p.size()) >= size) {
    memcpy(path, p.data(), size);
    return size;
  }
  memcpy(path, p.c_str(), p.size() + 1);
  return DWORD(p.size());
}

void ExitProcess(UINT code) {
  if (state().exit_hook) state().exit_hook(code);
  _exit(int(code));
}

UINT GetACP(void) { return state().acp; }
DWORD GetVersion(void) { return state().version; }

DWORD GetTickCount(void) {
  HostState& s = state();
  s.tick += s.tick_step;
  return s.tick;
}
UINT SetErrorMode(UINT) { return 0; }

BOOL SetCurrentDirectoryA(LPCSTR path) {
  std::string p = host_path(path);
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  std::string w = path;
  if (w.size() == 2 && w[1] == ':') w += '\\';
  state().current_directory = w;
  return TRUE;
}

static DWORD copy_out(const std::string& value, LPSTR out, DWORD size) {
  if (value.size() + 1 > size) return DWORD(value.size() + 1);
  memcpy(out, value.c_str(), value.size() + 1);
  return DWORD(value.size());
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR path) {
  return copy_out(state().current_directory, path, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR value, DWORD size) {
  auto it = state().env.find(name);
  if (it == state().env.end()) return 0;
  return copy_out(it->second, value, size);
}

DWORD ExpandEnvironmentStringsA(LPCSTR text, LPSTR out, DWORD size) {
  std::string result;
  for (const char* p = text; *p;) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    std::string name = close ? lower_text(std::string(p + 1, close)) : "";
    const std::string* value = nullptr;
    for (const auto& entry : state().env)
      if (!name.empty() && lower_text(entry.first) == name) value = &entry.second;
    if (value) {
      result += *value;
      p = close + 1;
    } else {
      result += *p++;
    }
  }
  if (result.size() < size) memcpy(out, result.c_str(), result.size() + 1);
  return DWORD(result.size() + 1);
}

UINT GetWindowsDirectoryA(LPSTR path, UINT size) {
  return copy_out(state().windows_directory, path, size);
}

UINT GetSystemDirectoryA(LPSTR path, UINT size) {
  return copy_out(state().system_directory, path, size);
}

// From host_cng.cpp: the system's cryptography, as far as a test offers it.
extern const HMODULE HOST_BCRYPT_MODULE;
bool host_cng_offered();
FARPROC host_cng_entry(LPCSTR name);

// Libraries are recorded, never loaded: the optional entry points stay absent. Only
// bcrypt.dll, named by its full path in the system folder, answers (while offered).
HMODULE LoadLibraryA(LPCSTR name) {
  std::string text = name ? name : "";
  state().loader_calls.push_back("LoadLibraryA " + text);
  if (host_cng_offered() &&
      lower_text(text) == lower_text(state().system_directory + "\\bcrypt.dll"))
    return HOST_BCRYPT_MODULE;
  return nullptr;
}

static BOOL WINAPI host_set_default_dll_directories(DWORD flags) {
  char text[48];
  snprintf(text, sizeof text, "SetDefaultDllDirectories 0x%X", unsigned(flags));
  state().loader_calls.push_back(text);
  return TRUE;
}

// Of kernel32's entry points only SetDefaultDllDirectories exists here, and only while
// the test offers it (systems before Windows 8 without update KB2533623 lack it); bcrypt's
// are host_cng.cpp's.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == KERNEL32_MODULE && state().offers_dll_directories &&
      strcmp(name, "SetDefaultDllDirectories") == 0)
    return reinterpret_cast<FARPROC>(host_set_default_dll_directories);
  if (module == HOST_BCRYPT_MODULE) return host_cng_entry(name);
  return nullptr;
}
BOOL FreeLibrary(HMODULE) { return TRUE; }

// No block of 2 GiB or more: a 32-bit stub never gets one, and a test can ask for a
// dictionary the machine cannot give without the host trying to provide it.
static const size_t LARGEST_BLOCK = size_t(1) << 31;

HLOCAL LocalAlloc(UINT, size_t bytes) {
  if (bytes >= LARGEST_BLOCK || !take_allocation()) return nullptr;
  return static_cast<HLOCAL>(calloc(1, bytes ? bytes : 1));
}

HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}

// Handles and pointers coincide: a global block is never really moved here.
HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  if (!take_allocation()) return nullptr;
  return static_cast<HGLOBAL>(calloc(1, bytes ? bytes : 1));
}
LPVOID GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
HGLOBAL GlobalHandle(LPCVOID pointer) { return static_cast<HGLOBAL>(const_cast<void*>(pointer)); }
HGLOBAL GlobalFree(HGLOBAL block) {
  free(block);
  return nullptr;
}

DWORD GetCurrentProcessId(void) { return 0x1234; }

std::vector<RecordedProcess>& host_processes() { return state().processes; }
void host_script_process(DWORD error, DWORD exit_code, int busy_polls) {
  state().process_error = error;
  state().process_exit = exit_code;
  state().busy_polls = busy_polls;
}
int host_job_polls() { return state().job_polls; }
void host_set_job_poll_hook(void (*hook)()) { state().job_poll_hook = hook; }

BOOL CreateProcessW(LPCWSTR, LPWSTR command_line, void*, void*, BOOL, DWORD flags, void*,
                    LPCWSTR folder, STARTUPINFOW*, PROCESS_INFORMATION* started) {
  state().processes.push_back(
      {utf8_of(command_line), folder ? utf8_of(folder) : "", (flags & CREATE_SUSPENDED) != 0,
       false, false});
  if (state().process_error) {
    state().last_error = state().process_error;
    return FALSE;
  }
  started->hProcess = PROCESS_HANDLE;
  started->hThread = THREAD_HANDLE;
  return TRUE;
}

HANDLE CreateJobObjectW(void*, LPCWSTR) { return JOB_HANDLE; }

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  if (job != JOB_HANDLE || process != PROCESS_HANDLE || state().processes.empty()) return FALSE;
  state().processes.back().in_job = true;
  return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
  if (thread != THREAD_HANDLE || state().processes.empty()) return DWORD(-1);
  state().processes.back().resumed = true;
  return 1;
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, LPVOID info, DWORD size,
                               DWORD*) {
  if (job != JOB_HANDLE || what != JobObjectBasicAccountingInformation ||
      size < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION))
    return FALSE;
  if (state().job_poll_hook) state().job_poll_hook();
  auto* accounting = static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(info);
  memset(accounting, 0, sizeof *accounting);
  if (state().busy_polls > 0) {
    --state().busy_polls;
    ++state().job_polls;
    accounting->ActiveProcesses = 1;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
  if (process != PROCESS_HANDLE) return FALSE;
  *code = state().process_exit;
  return TRUE;
}

// The program has always ended by the first wait; later waits time out.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD, DWORD) {
  return count ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessageA(const MSG*) { return 0; }

UINT WinExec(LPCSTR command_line, UINT show) {
  HostState& s = state();
  s.launches.push_back(RecordedLaunch{command_line, show});
  return s.launch_result;
}

// ---- registry ----------------------------------------------------------------------

// HKEY_CLASSES_ROOT only; sizes count the terminator, as Win32's do.
LONG RegQueryValueA(HKEY key, LPCSTR sub_key, LPSTR value, PLONG size) {
  HostState& s = state();
  ++s.registry_queries;
  if (key != HKEY_CLASSES_ROOT) return ERROR_FILE_NOT_FOUND;
  auto it = s.classes_root.find(lower_text(sub_key ? sub_key : ""));
  if (it == s.classes_root.end()) return ERROR_FILE_NOT_FOUND;
  LONG needed = LONG(it->second.size() + 1);
  if (needed > *size) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(value, it->second.c_str(), size_t(needed));
  *size = needed;
  return ERROR_SUCCESS;
}

// ---- texts -------------------------------------------------------------------------

// The formatter of wsprintfA for the directives the program uses: %d %u %x %s %c %%,
// with flag '0', a width and the 'l' size (32 bits, as on Win32). Output stops at 1024
// bytes, as wsprintfA's does.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string r;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      r += *f;
      continue;
    }
    ++f;
    bool zero = false;
    if (*f == '0') zero = true, ++f;
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'l') ++f;
    char directive[16], buf[64];
    switch (*f) {
      case 'd':
      case 'i':
        snprintf(directive, sizeof directive, "%%%s%dd", zero ? "0" : "", width);
        snprintf(buf, sizeof buf, directive, va_arg(ap, int));
        r += buf;
        break;
      case 'u':
      case 'x':
      case 'X':
        snprintf(directive, sizeof directive, "%%%s%d%c", zero ? "0" : "", width, *f);
        snprintf(buf, sizeof buf, directive, va_arg(ap, unsigned));
        r += buf;
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        std::string v = s ? s : "(null)";
        if (int(v.size()) < width) r.append(width - v.size(), ' ');
        r += v;
        break;
      }
      case 'c':
        r += char(va_arg(ap, int));
        break;
      case '%':
        r += '%';
        break;
      case '\0':
        --f;
        break;
      default:
        r += *f;
    }
  }
  va_end(ap);
  if (r.size() > 1023) r.resize(1023);
  memcpy(out, r.c_str(), r.size() + 1);
  return int(r.size());
}

// The host stands in for a Western OEM/ANSI pair that agree on ASCII; other bytes pass.
BOOL OemToCharBuffA(LPCSTR source, LPSTR dest, DWORD length) {
  memmove(dest, source, length);
  return TRUE;
}

// Character boundaries: single bytes, except Shift-JIS lead bytes on code page 932.
LPSTR CharNextA(LPCSTR text) {
  if (!*text) return const_cast<LPSTR>(text);
  unsigned char c = static_cast<unsigned char>(*text);
  bool lead = state().acp == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
  if (lead && text[1]) return const_cast<LPSTR>(text + 2);
  return const_cast<LPSTR>(text + 1);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
  if (length < 0) length = int(strlen(text)) + 1;
  if (length > capacity) return 0;
  for (int i = 0; i < length; ++i) out[i] = WCHAR(static_cast<unsigned char>(text[i]));
  return length;
}

// The host's ANSI code page is Latin-1: what it cannot hold becomes '?', one for each
// character (a surrogate pair is one).
int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int length, LPSTR out, int capacity, LPCSTR,
                        BOOL* used_default) {
  std::string ansi;
  bool defaulted = false;
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
    ++length;
  }
  for (int i = 0; i < length; ++i) {
    WCHAR c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      ++i;
    defaulted |= c > 0xFF;
    ansi += c > 0xFF ? '?' : char(c);
  }
  if (used_default) *used_default = defaulted;
  if (int(ansi.size()) > capacity) return 0;
  memcpy(out, ansi.data(), ansi.size());
  return int(ansi.size());
}

// ---- windows ---------------------------------------------------------------------

static int show_box(HWND owner, LPCSTR text, LPCSTR caption, UINT style, bool wide) {
  HostState& s = state();
  if (s.box_hook) s.box_hook();
  int answer = IDOK;
  // A box with only an OK button has one possible answer and needs no script.
  bool ok_only = (style & 0xF) == MB_OK;
  if (s.answers.empty()) {
    if (!ok_only) ++s.unscripted;
  } else {
    answer = s.answers.front();
    s.answers.pop_front();
  }
  s.boxes.push_back(RecordedBox{owner, text ? text : "", caption ? caption : "", style, answer,
                               wide, s.dlg_texts.size(), s.repaints});
  if (!s.insertions.empty()) {
    s.drives[s.insertions.front().first] = s.insertions.front().second;
    s.insertions.pop_front();
  }
  return answer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  return show_box(owner, text, caption, style, false);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return show_box(owner, utf8_of(text).c_str(), utf8_of(caption).c_str(), style, true);
}

LRESULT SendDlgItemMessageA(HWND, int id, UINT message, WPARAM wparam, LPARAM) {
  state().dlg_messages.push_back(RecordedDlgMessage{id, message, wparam});
  return 0;
}

HWND GetDlgItem(HWND, int id) { return reinterpret_cast<HWND>(uintptr_t(0x10000 + id)); }

BOOL SetDlgItemTextA(HWND, int id, LPCSTR text) {
  state().dlg_texts.emplace_back(id, text ? text : "");
  return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  return SetDlgItemTextA(dialog, id, utf8_of(text).c_str());
}

// A control holds the text last set on it; like Win32, at most size - 1 bytes are copied.
UINT GetDlgItemTextA(HWND, int id, LPSTR text, int size) {
  if (size <= 0) return 0;
  std::string value;
  for (const auto& item : state().dlg_texts)
    if (item.first == id) value = item.second;
  size_t n = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
  memcpy(text, value.data(), n);
  text[n] = '\0';
  return UINT(n);
}

// The wide form reads the same text, held in UTF-8, as UTF-16; at most size - 1 units.
// Like Windows 95 and 98, a version outside the NT family answers nothing.
UINT GetDlgItemTextW(HWND, int id, LPWSTR text, int size) {
  if (size <= 0 || (state().version & 0x80000000u)) return 0;
  std::string value;
  for (const auto& item : state().dlg_texts)
    if (item.first == id) value = item.second;
  std::u16string wide;
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t code = extra ? c & (0x3F >> extra) : c;
    for (size_t k = 1; k <= extra && i + k < value.size(); ++k) code = code << 6 | (value[i + k] & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      wide += char16_t(0xD800 + ((code - 0x10000) >> 10));
      wide += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += char16_t(code);
    }
  }
  size_t n = wide.size() < size_t(size - 1) ? wide.size() : size_t(size - 1);
  memcpy(text, wide.data(), n * sizeof(WCHAR));
  text[n] = 0;
  return UINT(n);
}

SHORT GetKeyState(int key) {
  return key == VK_SHIFT && state().shift_down ? SHORT(0x8000) : SHORT(0);
}

BOOL InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }

BOOL UpdateWindow(HWND) {
  ++state().repaints;
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  static HCURSOR current;
  HCURSOR previous = current;
  current = cursor;
  return previous;
}

HFONT CreateFontIndirectA(const LOGFONTA*) {
  return reinterpret_cast<HFONT>(uintptr_t(0xF0F0));
}
