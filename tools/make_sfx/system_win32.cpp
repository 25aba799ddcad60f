// The builder's system calls on Windows (system.h), for make-sfx.exe. Every path goes
// through the wide calls as an absolute \\?\ path (\\?\UNC\ for a UNC path), made by
// GetFullPathNameW from what was given with either slash: so names in any language,
// paths past MAX_PATH and names such as "aux" that the ANSI path rules would change all
// reach the file system as given. Symbolic links and junctions are followed when a file
// is opened; sys_lstat opens the reparse point itself to tell them apart.
#include "make_sfx/system.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <mutex>

const char PATH_SEPARATOR = '\\';
const bool SLASH_OPTIONS = true;
const char RANDOM_SOURCE_NAME[] = "BCryptGenRandom";

namespace {

// create_in gives up after this many names that already exist.
const int UNIQUE_TRIES = 100;
const char NAME_CHARACTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Six characters from 36 give 36^6 = 2,176,782,336 possible names after the prefix.
const unsigned UNIQUE_LENGTH = 6;
const uint64_t UNIX_EPOCH = 116444736000000000ull;  // 1970-01-01 in 100 ns steps from 1601
const uint64_t TICKS_PER_SECOND = 10000000;
const DWORD EXIT_INTERRUPTED = 0xC000013A;           // STATUS_CONTROL_C_EXIT, as Ctrl-C ends a program
// Lets other handles read, write, delete or rename a file while this one is open; used for handles
// that only query.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Each thread's last failure, copied by fail() right after the failing call, since later calls
// overwrite GetLastError. sys_error and sys_error_is_missing read it.
thread_local DWORD last_error = 0;
void (*interrupt_cleanup)() = nullptr;
// Taken while a temporary file is made and listed, and by the interrupt handler.
std::recursive_mutex held;

// Returns false so that a failing branch can be written as `return fail();`.
bool fail() {
  last_error = GetLastError();
  return false;
}

// UTF-8 to UTF-16. A byte that starts no character stands for itself (it cannot come
// from the listing, which is UTF-16 made UTF-8 below).
std::wstring wide(const std::string& text) {
  // Example: "é" is C3 A9. Since 0xC3 >= 0xC0, more = 1, and 0xC3 & (0x3F >> 1) = 0x03; then (0x03
  // << 6) | 0x29 = 0xE9.
  std::wstring out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    uint32_t c = *p;
    // A lead byte from F0 takes three continuation bytes, from E0 two, from C0 one. Bytes below
    // C0, stray continuation bytes included, stand alone.
    size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text is taken byte by byte instead.
    if (size_t(end - p) <= more) more = 0;
    if (more) c &= 0x3F >> more;
    for (size_t i = 1; i <= more; ++i) c = (c << 6) | (p[i] & 0x3F);
    p += more + 1;
    // Code points above 0xFFFF become a surrogate pair. For U+1F600: 0xF600 >> 10 = 0x3D gives
    // D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (c >= 0x10000) {
      out += wchar_t(0xD800 + ((c - 0x10000) >> 10));
      out += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += wchar_t(c);
    }
  }
  return out;
}

void append_code(std::string& out, uint32_t c) {
  // The encoding length is chosen by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, 4
  // otherwise. For example, 0xE9 becomes C3 A9.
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

// UTF-16 to UTF-8. A lone surrogate (which NTFS allows in a name) is written as its
// three bytes, which no strict UTF-8 check passes: such a name is refused by name.
std::string narrow(const wchar_t* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = uint16_t(text[i]);
    // A high surrogate followed by a low one joins into one code point; any other unit is encoded
    // alone.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(text[++i]) - 0xDC00);
    append_code(out, c);
  }
  return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// `path` with "." and ".." parts resolved and single back slashes, from `keep` on (the
// root, which ".." never leaves).
std::wstring resolved(const std::wstring& path, size_t keep) {
  std::vector<std::wstring> parts;
  // `at <= size` lets the part after the last back slash be read. Empty parts from doubled back
  // slashes are dropped. Example: "C:\a\.\b\..\c" with keep 3 gives "C:\a\c".
  for (size_t at = keep; at <= path.size();) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring part = path.substr(at, end - at);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::wstring out = path.substr(0, keep);
  // The root is kept as given, and the parts are joined after it with single back slashes.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? L"\\" : L"") + parts[i];
  return out;
}

std::wstring current_folder() {
  // With size 0 the call returns the size needed, terminator included. The second call returns the
  // length without the terminator, so success means got < size. A failure, or a folder that grew
  // in between, gives "".
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(size, L'\0');
  DWORD got = GetCurrentDirectoryW(size, &folder[0]);
  folder.resize(got < size ? got : 0);
  return folder;
}

// The path as the wide calls take it whole: absolute, back slashes, \\?\ in front. It is
// made absolute here, not by GetFullPathNameW, which turns a part named as a device
// ("nul", "aux.txt") into the device itself.
std::wstring long_path(const std::string& path) {
  std::wstring given = wide(path);
  for (wchar_t& c : given)
    if (c == L'/') c = L'\\';
  if (given.compare(0, 4, L"\\\\?\\") == 0 || given.compare(0, 4, L"\\\\.\\") == 0) return given;
  if (given.compare(0, 2, L"\\\\") == 0) {
    // \\server\share\...: the share is the root.
    size_t server = given.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? std::wstring::npos : given.find(L'\\', server + 1);
    std::wstring unc = L"\\\\?\\UNC\\" + given.substr(2);
    return share == std::wstring::npos ? unc : resolved(unc, share + 7);
  }
  std::wstring full;
  if (given.size() >= 3 && given[1] == L':' && given[2] == L'\\') {
    full = given;
  } else if (given.size() >= 2 && given[1] == L':') {
    // C:name, relative to that drive's current folder.
    std::wstring drive = given.substr(0, 2);
    wchar_t base[MAX_PATH];
    DWORD got = GetFullPathNameW(drive.c_str(), MAX_PATH, base, nullptr);
    // GetFullPathNameW on "C:" gives that drive's current folder, or the drive root if it fails or
    // is too long. The doubled back slash after a root such as "C:\" is dropped by resolved.
    full = (got && got < MAX_PATH ? std::wstring(base) : drive + L"\\") + L"\\" + given.substr(2);
  } else {
    std::wstring here = current_folder();
    // A leading back slash starts at the root of the current folder's drive: here.substr(0, 2) is
    // "C:".
    full = !given.empty() && given[0] == L'\\' ? here.substr(0, 2) + given : here + L"\\" + given;
  }
  // When the current folder is itself on a share, the joined path goes through the UNC branch
  // above.
  if (full.compare(0, 2, L"\\\\") == 0) return long_path(narrow(full));  // a current folder on a share
  // The root "C:\" is 3 characters long, and ".." never climbs above it.
  return L"\\\\?\\" + resolved(full, 3);
}

// A \\?\ path as a person writes it.
std::string shown_path(const std::wstring& path) {
  // Example: \\?\UNC\srv\sh\a shows as \\srv\sh\a, and \\?\C:\a as C:\a.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return "\\\\" + narrow(path.substr(8));
  if (path.compare(0, 4, L"\\\\?\\") == 0) return narrow(path.substr(4));
  return narrow(path);
}

HANDLE open_handle(const std::string& path, DWORD access, DWORD flags) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; sys_lstat adds
  // FILE_FLAG_OPEN_REPARSE_POINT through `flags`.
  HANDLE h = CreateFileW(long_path(path).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail();
  return h;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Ownership passes to the descriptor, and on failure the handle is closed here, so callers only
// ever close the descriptor. An invalid handle gives -1 with last_error already set by fail.
int descriptor(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    last_error = ERROR_TOO_MANY_OPEN_FILES;
    CloseHandle(h);
  }
  return fd;
}

time_t unix_time(const FILETIME& ft) {
  uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t since = int64_t(ticks) - int64_t(UNIX_EPOCH);
  // Whole seconds, rounded down as the POSIX calls give them.
  int64_t seconds = since / int64_t(TICKS_PER_SECOND);
  // Rounds toward minus infinity. Half a second before 1970, since = -5,000,000: the division
  // gives 0, the remainder is negative, so the result is -1.
  if (since % int64_t(TICKS_PER_SECOND) < 0) --seconds;
  return time_t(seconds);
}

// The directory bit gives KIND_FOLDER, a handle that is not on disk gives KIND_OTHER, and with
// links_as_such a symlink or junction tag gives KIND_LINK. Other reparse tags keep their kind.
bool info_of(HANDLE h, bool links_as_such, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(h, &bh)) return fail();
  info.size = (uint64_t(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  info.modified = unix_time(bh.ftLastWriteTime);
  // The volume serial and the 64-bit file index stand in for st_dev and st_ino.
  info.id = FileId{bh.dwVolumeSerialNumber, (uint64_t(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
  info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? KIND_FOLDER : KIND_FILE;
  if (GetFileType(h) != FILE_TYPE_DISK) info.kind = KIND_OTHER;
  if (links_as_such && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
      info.kind = KIND_LINK;
  }
  return true;
}

bool stat_with(const std::string& path, DWORD flags, FileInfo& info) {
  HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, flags);
  if (h == INVALID_HANDLE_VALUE) return false;
  // `flags` is nonzero only for sys_lstat, which is the only case where reparse tags are looked
  // at.
  bool ok = info_of(h, flags != 0, info);
  CloseHandle(h);
  return ok;
}

BOOL WINAPI on_console_event(DWORD) {
  // Console handlers run on a thread of their own. lock() waits until a thread holding interrupts
  // releases them, and the lock is never given back, because ExitProcess follows.
  held.lock();  // a temporary file being listed is listed first
  if (interrupt_cleanup) interrupt_cleanup();
  ExitProcess(EXIT_INTERRUPTED);
}

std::string unique_name(const char* prefix) {
  uint8_t random[UNIQUE_LENGTH];
  if (!sys_random(random, sizeof random)) {
    // Only used if sys_random fails: the tick count and process id are stepped through a linear
    // congruential sequence. create_in retries any name that collides.
    uint64_t t = GetTickCount64() ^ (uint64_t(GetCurrentProcessId()) << 20);
    for (uint8_t& r : random) r = uint8_t(t), t = t * 6364136223846793005ull + 1;
  }
  std::string name = prefix;
  for (uint8_t r : random) name += NAME_CHARACTERS[r % (sizeof NAME_CHARACTERS - 1)];
  return name;
}

int create_in(const std::string& folder, const char* prefix, DWORD flags, std::string& path) {
  for (int i = 0; i < UNIQUE_TRIES; ++i) {
    path = path_join(folder, unique_name(prefix));
    // CREATE_NEW fails on an existing name, so the uniqueness check and the creation are a single
    // step. The sharing flags allow others to read, rename or delete the file, but not write it.
    HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return descriptor(h);
    // Any error other than an existing name, such as a missing folder or no access, stops the loop
    // at once; fail() then records that error.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  fail();
  return -1;
}

}  // namespace

// Either slash separates on Windows.
bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::string path_join(const std::string& folder, const std::string& name) {
  // Avoids doubling the separator: "C:\" joined with "a" gives "C:\a".
  if (!folder.empty() && is_path_separator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

namespace {

// Where the root of `path` ends: "C:\", "C:", "\\server\share\", "\".
size_t root_length(const std::string& path) {
  // Examples: "C:\x" gives 3, "C:x" gives 2, "\x" gives 1, "x" gives 0. "\\srv\sh\x" gives 9, just
  // past the back slash after the share; "\\srv\sh" gives 7, the whole path.
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && is_path_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    size_t parts = 0, i = 2;
    for (; i < path.size() && parts < 2; ++i)
      if (is_path_separator(path[i])) ++parts;
    return i;
  }
  return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

size_t last_separator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (is_path_separator(path[i])) return i;
  return std::string::npos;
}

}  // namespace

std::string path_parent(const std::string& path) {
  size_t root = root_length(path);
  size_t slash = last_separator(path);
  // With no separator past the root, the parent is the root itself, or "." for a bare name: "C:\a"
  // gives "C:\", "C:a" gives "C:", "a" gives ".".
  if (slash == std::string::npos || slash < root) return root ? path.substr(0, root) : ".";
  return slash + 1 == root ? path.substr(0, root) : path.substr(0, slash);
}

std::string path_file_name(const std::string& path) {
  size_t slash = last_separator(path);
  size_t root = root_length(path);
  if (slash == std::string::npos) return path.substr(root);
  // The name never reaches into the root: "C:a" gives "a", and "\\srv\sh" gives "".
  return path.substr(std::max(slash + 1, root));
}

// Separators that belong to the root stay: "C:\\" is trimmed to "C:\".
std::string path_trimmed(const std::string& path) {
  std::string top = path;
  while (top.size() > std::max<size_t>(1, root_length(path)) && is_path_separator(top.back())) top.pop_back();
  return top;
}

std::string sys_error() {
  wchar_t* text = nullptr;
  // FormatMessageW allocates `text`, which is freed with LocalFree; n counts characters without
  // the terminator. An unknown code shows as "error" and its number.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, last_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? narrow(text, n) : "error " + std::to_string(last_error);
  LocalFree(text);
  // The trailing line break, spaces and final period are stripped from the system's message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

// The last two codes, for names that cannot be resolved or accessed, count as missing, as ELOOP
// does in the POSIX build.
bool sys_error_is_missing() {
  return last_error == ERROR_FILE_NOT_FOUND || last_error == ERROR_PATH_NOT_FOUND ||
         last_error == ERROR_CANT_RESOLVE_FILENAME || last_error == ERROR_CANT_ACCESS_FILE;
}

bool sys_stat(const std::string& path, FileInfo& info) { return stat_with(path, 0, info); }

bool sys_lstat(const std::string& path, FileInfo& info) {
  return stat_with(path, FILE_FLAG_OPEN_REPARSE_POINT, info);
}

bool sys_list_folder(const std::string& path, std::vector<std::string>& names, FileId& id) {
  FileInfo info;
  // The id comes from a stat that follows links, so a link to a folder gives its target's id.
  if (!sys_stat(path, info)) return false;
  id = info.id;
  std::wstring pattern = long_path(path);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  // FindExInfoBasic leaves the short 8.3 names unfilled.
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return fail();
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(find, &found));
  // The end of the listing is ERROR_NO_MORE_FILES. Any other error means the listing stopped
  // partway, and the names already appended remain.
  DWORD error = GetLastError();
  FindClose(find);
  if (error == ERROR_NO_MORE_FILES) return true;
  last_error = error;
  return false;
}

std::string sys_real_path(const std::string& path) {
  // Access 0 opens the file only to query it; links and junctions are followed, so the final
  // target is named.
  HANDLE h = open_handle(path, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::wstring real(MAX_PATH, L'\0');
  DWORD got = 0;
  // Some systems answer the length without the terminator: grow until it fits.
  for (int tries = 0; tries < 4; ++tries) {
    // Returns the length without the terminator when the name fits, and the size needed when it
    // does not; got >= size means the buffer was too small.
    got = GetFinalPathNameByHandleW(h, &real[0], DWORD(real.size()), FILE_NAME_NORMALIZED);
    if (got == 0 || got < real.size()) break;
    real.resize(got + 1);
  }
  if (got == 0 && GetLastError() == ERROR_MORE_DATA) {
    // Wine 8 answers no name past MAX_PATH: the path as given, made absolute.
    CloseHandle(h);
    return shown_path(long_path(path));
  }
  if (got == 0 || got >= real.size()) {
    fail();
    CloseHandle(h);
    return "";
  }
  CloseHandle(h);
  real.resize(got);
  return shown_path(real);
}

int sys_open_read(const std::string& path) {
  // Unlike SHARE_ALL, this leaves others able to read or delete the file, but not to write it
  // while it is being read.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail();
  return descriptor(h);
}

long long sys_pread(int fd, void* to, size_t n, uint64_t at) {
  OVERLAPPED place{};
  place.Offset = DWORD(at);
  place.OffsetHigh = DWORD(at >> 32);
  DWORD got = 0;
  // One call moves at most 1 GiB, keeping the count within a DWORD; a shorter count is returned as
  // it is.
  DWORD ask = DWORD(std::min<size_t>(n, 1u << 30));
  if (ReadFile(handle_of(fd), to, ask, &got, &place)) return got;
  // Reading at or past the end fails with ERROR_HANDLE_EOF, which becomes 0 as pread gives.
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  fail();
  return -1;
}

long long sys_read(int fd, void* to, size_t n) {
  DWORD got = 0;
  DWORD ask = DWORD(std::min<size_t>(n, 1u << 30));
  if (ReadFile(handle_of(fd), to, ask, &got, nullptr)) return got;
  // A pipe whose writer has closed also reads as end of input.
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
  fail();
  return -1;
}

long long sys_pwrite(int fd, const void* data, size_t n, uint64_t at) {
  OVERLAPPED place{};
  place.Offset = DWORD(at);
  place.OffsetHigh = DWORD(at >> 32);
  DWORD done = 0;
  DWORD ask = DWORD(std::min<size_t>(n, 1u << 30));
  if (!WriteFile(handle_of(fd), data, ask, &done, &place)) {
    fail();
    return -1;
  }
  // As in the POSIX build, nothing written for a nonzero count reads as a full disk.
  if (done == 0 && n > 0) last_error = ERROR_DISK_FULL;
  return done;
}

long long sys_file_size(int fd) {
  HANDLE h = handle_of(fd);
  LARGE_INTEGER size;
  // Pipes, consoles and other handles that are not on disk report -1, as in the POSIX build.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

bool sys_close(int fd) {
  if (_close(fd) == 0) return true;
  // _close reports through errno, not GetLastError, so a fixed code stands in for the message.
  last_error = ERROR_INVALID_HANDLE;
  return false;
}

int sys_create_unique(const std::string& folder, const char* prefix, std::string& path) {
  return create_in(folder, prefix, 0, path);
}

int sys_create_anonymous(const std::string& folder, const char* prefix) {
  std::string path;
  // DELETE_ON_CLOSE removes the file when its last handle closes, as the POSIX build's unlink
  // right after creation does.
  return create_in(folder, prefix, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, path);
}

// There is no execute bit to set here, so this always succeeds.
bool sys_make_executable(int) { return true; }

bool sys_rename(const std::string& from, const std::string& to) {
  // REPLACE_EXISTING replaces an existing target, as POSIX rename does.
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  return fail();
}

bool sys_remove_file(const char* path) {
  if (DeleteFileW(long_path(path).c_str())) return true;
  return fail();
}

bool sys_remove_folder(const char* path) {
  if (RemoveDirectoryW(long_path(path).c_str())) return true;
  return fail();
}

bool sys_make_folder(const std::string& path) {
  if (CreateDirectoryW(long_path(path).c_str(), nullptr)) return true;
  return fail();
}

bool sys_exists(const std::string& path) {
  // Any failure, no access included, reads as not existing.
  return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string sys_self_path() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW truncates the name and returns the buffer's
    // size, so the buffer is doubled until got < size.
    DWORD got = GetModuleFileNameW(nullptr, &name[0], DWORD(name.size()));
    if (got == 0) return "";
    if (got < name.size()) {
      name.resize(got);
      break;
    }
    name.resize(name.size() * 2);
  }
  std::string real = sys_real_path(narrow(name));
  return real.empty() ? narrow(name) : real;
}

unsigned sys_cores() {
  DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores < 1 ? 1 : unsigned(cores);
}

// Rebuilds argv as UTF-8 from the wide command line. The static vectors keep the strings alive
// after return.
void sys_prepare_arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return;
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) texts.push_back(narrow(words[i], wcslen(words[i])));
  // Pointers are taken only once `texts` has stopped growing, since a push_back may move the
  // strings.
  for (std::string& t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  LocalFree(words);
  argc = count;
  argv = pointers.data();
  // The builder's texts are UTF-8; a console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
}

bool sys_is_terminal(int fd) {
  DWORD mode;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool sys_read_hidden_line(std::string& line) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  bool console = GetConsoleMode(in, &saved);
  // Echo goes off, and line input stays on so that ReadConsoleW returns characters after Enter.
  if (console) SetConsoleMode(in, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  std::wstring typed;
  wchar_t c;
  DWORD got = 0;
  bool any = false;
  // Reads one character at a time up to the newline and drops carriage returns. When input is no
  // console, ReadConsoleW fails on the first call and false is returned.
  while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
    any = true;
    if (c == L'\n') break;
    if (c != L'\r') typed += c;
  }
  if (console) SetConsoleMode(in, saved);
  line = narrow(typed);
  return any;
}

const char* sys_line_end() {
  // Consoles before Windows 10 show the escape as text: they get no erasing.
  static bool erases = [] {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    // Decided once, on the first call. It is false when stderr is no console or the console
    // refuses virtual terminal processing.
    return GetConsoleMode(err, &mode) &&
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
  }();
  return erases ? "\033[K" : "";
}

void sys_on_interrupt(void (*cleanup)()) {
  interrupt_cleanup = cleanup;
  // Adds on_console_event for Ctrl-C, Ctrl-Break and console close events.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The mutex is recursive, so holds nest on one thread, each needing its own release.
void sys_hold_interrupts() { held.lock(); }

void sys_release_interrupts() { held.unlock(); }

void sys_exit_now(int code) {
  // Buffered output is written out before ExitProcess ends the process.
  fflush(stdout);
  fflush(stderr);
  ExitProcess(UINT(code));
}

double sys_monotonic_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // Seconds from an arbitrary start; only differences between readings mean anything.
  return double(count.QuadPart) / double(frequency.QuadPart);
}

void sys_local_time(time_t t, struct tm& out) {
  // The reverse of unix_time: t = 0 gives ticks = UNIX_EPOCH.
  uint64_t ticks = uint64_t(int64_t(t) * int64_t(TICKS_PER_SECOND) + int64_t(UNIX_EPOCH));
  FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
  SYSTEMTIME utc, local;
  // Zeroed first, so a failure leaves every field 0; tm_yday and tm_isdst always stay 0.
  out = tm{};
  if (!FileTimeToSystemTime(&ft, &utc)) return;
  // The time zone's rules for that date, daylight saving time included.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
}

bool sys_random(uint8_t* out, size_t count) {
  return BCryptGenRandom(nullptr, out, ULONG(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

uint32_t sys_upper_case(uint32_t code) {
  // The code point is encoded as UTF-8, then as UTF-16 (one or two units); `out` has room for 4
  // units.
  std::wstring in = wide(std::string()), out(4, L'\0');
  std::string one;
  append_code(one, code);
  in = wide(one);
  // The invariant locale gives the same result whatever the user's locale is.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in.c_str(), int(in.size()), &out[0],
                        int(out.size()), nullptr, nullptr, 0);
  if (n <= 0) return code;
  std::string upper = narrow(out.data(), size_t(n));
  std::wstring back = wide(upper);
  // One code point in, one out; anything else keeps the letter as it was.
  if (back.size() == 1) return uint16_t(back[0]);
  // A surrogate pair is joined back into one code point above 0xFFFF.
  if (back.size() == 2 && back[0] >= 0xD800 && back[0] < 0xDC00)
    return 0x10000 + ((uint32_t(back[0]) - 0xD800) << 10) + (uint32_t(back[1]) - 0xDC00);
  return code;
}
