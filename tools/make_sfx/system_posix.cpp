// The builder's system calls on Linux (system.h): POSIX files, signals and the terminal.
#include "make_sfx/system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

#include <iostream>

// PATH_SEPARATOR is '/' here and '\\' in the Windows build; SLASH_OPTIONS is false here and true
// there.
const char PATH_SEPARATOR = '/';
const bool SLASH_OPTIONS = false;
// Names both sources that sys_random tries, in the order it tries them.
const char RANDOM_SOURCE_NAME[] = "getrandom, /dev/urandom";

namespace {

const mode_t EXECUTABLE_MODE = 0777;  // narrowed by the umask
// The signals that sys_on_interrupt routes to on_signal, so that the cleanup runs before the
// process ends.
const int CLEANED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Set by sys_on_interrupt. While it is null, on_signal only restores the default action and
// re-raises the signal.
void (*interrupt_cleanup)() = nullptr;
// Holds the mask that was in force before sys_hold_interrupts blocked everything. A second hold
// before a release would overwrite it with the all-blocked mask, so holds must not nest.
sigset_t held_mask;

// Checked in the order link, folder, regular file; sockets, devices and FIFOs become KIND_OTHER.
// KIND_LINK can only come from lstat, since stat follows links.
FileKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return KIND_LINK;
  if (S_ISDIR(mode)) return KIND_FOLDER;
  if (S_ISREG(mode)) return KIND_FILE;
  return KIND_OTHER;
}

void fill(const struct stat& st, FileInfo& info) {
  // The device and inode pair identifies one file even when it is reached by different paths.
  info = FileInfo{kind_of(st.st_mode), uint64_t(st.st_size), st.st_mtime,
                  FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}};
}

// Runs the cleanup, then restores the default action and raises the signal again. The process
// therefore still ends with that signal's own status.
void on_signal(int sig) {
  if (interrupt_cleanup) interrupt_cleanup();
  signal(sig, SIG_DFL);
  raise(sig);
}

int make_temp(const std::string& folder, const char* prefix, std::string& path) {
  path = folder + "/" + prefix + "XXXXXX";
  // mkstemp rewrites the six Xs in place, which is why it gets the string's writable buffer;
  // `path` ends up holding the name actually created. It returns -1 with errno set on failure.
  return mkstemp(&path[0]);
}

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

std::string path_join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Examples: "a/b" gives "a", "/a" gives "/", "a" gives ".". A trailing slash counts: "a/" gives
// "a", so trim first to get the parent of the folder itself.
std::string path_parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Examples: "a/b" gives "b"; "a/" gives "", because everything after the last slash is the name.
std::string path_file_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lone "/" is kept, so the root stays the root: "a//" gives "a", "/" stays "/".
std::string path_trimmed(const std::string& path) {
  std::string top = path;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  return top;
}

std::string sys_error() { return strerror(errno); }

// ELOOP, a chain of links that never ends at a file, also counts as missing.
bool sys_error_is_missing() { return errno == ENOENT || errno == ELOOP; }

bool sys_stat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  fill(st, info);
  return true;
}

bool sys_lstat(const std::string& path, FileInfo& info) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  fill(st, info);
  return true;
}

// The folder's id comes from the open stream's descriptor, not from a second stat of the path.
// That way the id belongs to the very folder being listed.
bool sys_list_folder(const std::string& path, std::vector<std::string>& names, FileId& id) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  struct stat st;
  if (fstat(dirfd(dir), &st) != 0) {
    // closedir may change errno, so errno is saved and restored; sys_error then reports the fstat
    // failure.
    int error = errno;
    closedir(dir);
    errno = error;
    return false;
  }
  id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // readdir returns null both at the end and on error. errno is cleared before each call, so a
  // null while errno is still zero means the end.
  errno = 0;
  while (struct dirent* d = readdir(dir)) {
    // Names are appended to what `names` already holds, in readdir's order, unsorted.
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  errno = error;
  return error == 0;
}

std::string sys_real_path(const std::string& path) {
  // With a null buffer realpath allocates the result; it is freed after the copy. Failure gives ""
  // with errno left set.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string result = real;
  free(real);
  return result;
}

int sys_open_read(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

long long sys_pread(int fd, void* to, size_t n, uint64_t at) {
  ssize_t got;
  // Retried only on EINTR. A short count is returned as it is, and the caller reads the rest.
  do got = pread(fd, to, n, off_t(at)); while (got < 0 && errno == EINTR);
  return got;
}

long long sys_read(int fd, void* to, size_t n) {
  ssize_t got;
  do got = read(fd, to, n); while (got < 0 && errno == EINTR);
  return got;
}

long long sys_pwrite(int fd, const void* data, size_t n, uint64_t at) {
  ssize_t done;
  do done = pwrite(fd, data, n, off_t(at)); while (done < 0 && errno == EINTR);
  // pwrite sets no errno when it writes 0 of a nonzero count; ENOSPC gives sys_error a message to
  // show.
  if (done == 0 && n > 0) errno = ENOSPC;
  return done;
}

long long sys_file_size(int fd) {
  struct stat st;
  // Pipes, terminals and other non-regular files report -1.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool sys_close(int fd) { return close(fd) == 0; }

int sys_create_unique(const std::string& folder, const char* prefix, std::string& path) {
  return make_temp(folder, prefix, path);
}

int sys_create_anonymous(const std::string& folder, const char* prefix) {
  std::string path;
  int fd = make_temp(folder, prefix, path);
  // The name is unlinked at once, so the file lives only as long as its descriptor.
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

bool sys_make_executable(int fd) {
  // The umask can only be read by setting it, so it is set to 0 and put back. With umask 022 the
  // file gets 0777 & ~022 = 0755.
  mode_t mask = umask(0);
  umask(mask);
  return fchmod(fd, EXECUTABLE_MODE & ~mask) == 0;
}

bool sys_rename(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool sys_remove_file(const char* path) { return unlink(path) == 0; }

bool sys_remove_folder(const char* path) { return rmdir(path) == 0; }

bool sys_make_folder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

// Uses lstat, so a link whose target is missing still exists.
bool sys_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// /proc/self/exe is a link to the running program; realpath resolves it to the file's path.
std::string sys_self_path() { return sys_real_path("/proc/self/exe"); }

unsigned sys_cores() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when the count is unknown; at least 1 is always reported.
  return cores < 1 ? 1 : unsigned(cores);
}

// Arguments already arrive here as bytes, so nothing is rebuilt.
void sys_prepare_arguments(int&, char**&) {}

bool sys_is_terminal(int fd) { return isatty(fd) != 0; }

bool sys_read_hidden_line(std::string& line) {
  termios saved;
  // When stdin is no terminal, echo is left alone and the line is read as it comes.
  bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards input that was typed before echo went off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  bool got = bool(std::getline(std::cin, line));
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return got;
}

const char* sys_line_end() { return "\033[K"; }

void sys_on_interrupt(void (*cleanup)()) {
  interrupt_cleanup = cleanup;
  // With SIGXFSZ ignored, writing past the file-size limit fails with EFBIG instead of ending the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : CLEANED_SIGNALS) signal(sig, on_signal);
}

void sys_hold_interrupts() {
  sigset_t all;
  sigfillset(&all);
  // Every signal is blocked, including the cleaned ones, so on_signal cannot run until
  // sys_release_interrupts.
  sigprocmask(SIG_BLOCK, &all, &held_mask);
}

void sys_release_interrupts() { sigprocmask(SIG_SETMASK, &held_mask, nullptr); }

void sys_exit_now(int code) { _exit(code); }

double sys_monotonic_seconds() {
  timespec t;
  // The monotonic clock is unaffected by changes to the wall clock; only differences between
  // readings mean anything.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sys_local_time(time_t t, struct tm& out) { localtime_r(&t, &out); }

bool sys_random(uint8_t* out, size_t count) {
  uint8_t* at = out;
  size_t left = count;
  while (left) {
    // Flags 0: getrandom reads the urandom source and may return fewer bytes than asked for, hence
    // the loop.
    ssize_t n = getrandom(at, left, 0);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, such as a kernel without getrandom, falls through to /dev/urandom.
    if (n <= 0) break;
    at += n;
    left -= size_t(n);
  }
  if (left == 0) return true;
  // Where getrandom is missing.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The fallback starts again at the beginning of `out` with the full count, overwriting any bytes
  // getrandom had already written.
  while (count) {
    ssize_t n = read(fd, out, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out += n;
    count -= size_t(n);
  }
  close(fd);
  return count == 0;
}

uint32_t sys_upper_case(uint32_t code) {
  // The locale is made once, on the first call. If C.UTF-8 is unavailable, only ASCII a to z
  // change: 'a' (97) becomes 'A' (65).
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  if (!utf8) return code >= 'a' && code <= 'z' ? code - 32 : code;
  return uint32_t(towupper_l(wint_t(code), utf8));
}
