#include "make_sfx/out_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "make_sfx/failure.h"

namespace {

const mode_t OUTPUT_MODE = 0777;  // an executable, narrowed by the umask
const int MOST_TEMP_FILES = 1100; // a set's 999 volumes, the program and a spill file
const int CLEANED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal handler reads this list: entries are set before the count grows, and a
// committed file's entry is cleared before its rename.
char* temp_paths[MOST_TEMP_FILES];
volatile sig_atomic_t temp_count = 0;
// Folders made for the output, in the order made: a failed build removes them (those
// still empty), last first.
char* made_folders[MOST_TEMP_FILES];
volatile sig_atomic_t folder_count = 0;

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void list_temp(const std::string& temp) {
  if (temp_count == MOST_TEMP_FILES) refuse("too many files open for writing");
  temp_paths[temp_count] = strdup(temp.c_str());
  temp_count = temp_count + 1;
}

void unlist_temp(const std::string& temp) {
  for (int i = 0; i < temp_count; ++i) {
    char* p = temp_paths[i];
    if (p && temp == p) {
      temp_paths[i] = nullptr;
      free(p);
    }
  }
}

void on_signal(int sig) {
  remove_temp_files();
  signal(sig, SIG_DFL);
  raise(sig);
}

void add_words(OutFile& f, const uint8_t* data, size_t n, uint64_t at) {
  if (n == 0 || at + n <= f.sum_from) return;
  if (at < f.sum_from) {
    data += f.sum_from - at;
    n -= size_t(f.sum_from - at);
    at = f.sum_from;
  }
  uint64_t sum = 0;
  size_t i = 0;
  if (at & 1) sum += uint64_t(data[i++]) << 8;  // the high byte of a word begun before
  for (; i + 1 < n; i += 2) sum += data[i] | (uint32_t(data[i + 1]) << 8);
  if (i < n) sum += data[i];
  f.word_sum += sum;
}

[[noreturn]] void refuse_write(const OutFile& f) {
  refuse("cannot write " + f.path + ": " + strerror(errno));
}

}  // namespace

void remove_temp_files() {
  for (int i = 0; i < temp_count; ++i)
    if (temp_paths[i]) unlink(temp_paths[i]);
  for (int i = folder_count; i-- > 0;) rmdir(made_folders[i]);
}

void make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string folder = path.substr(0, at);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) continue;
    if (mkdir(folder.c_str(), 0777) != 0)
      refuse("cannot create the folder " + folder + ": " + strerror(errno));
    if (folder_count == MOST_TEMP_FILES) continue;
    made_folders[folder_count] = strdup(folder.c_str());
    folder_count = folder_count + 1;
  }
}

void install_output_cleanup() {
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : CLEANED_SIGNALS) signal(sig, on_signal);
  set_failure_cleanup(remove_temp_files);
}

OutFile out_create(const std::string& path) {
  OutFile f{path, folder_of(path) + "/.make-sfx-XXXXXX", -1, 0, UINT64_MAX, 0};
  sigset_t all, old;
  sigfillset(&all);
  // Listed before a signal can see the file exist.
  sigprocmask(SIG_BLOCK, &all, &old);
  f.fd = mkstemp(&f.temp[0]);
  int error = errno;
  if (f.fd >= 0) list_temp(f.temp);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (f.fd < 0) refuse("cannot create a file next to " + path + ": " + strerror(error));
  return f;
}

void out_write(OutFile& f, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  add_words(f, p, n, f.size);
  while (n > 0) {
    ssize_t done = write(f.fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      refuse_write(f);
    }
    p += done;
    n -= size_t(done);
    f.size += uint64_t(done);
  }
}

void out_pwrite(OutFile& f, uint64_t at, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t done = pwrite(f.fd, p, n, off_t(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) refuse_write(f);
    p += done;
    n -= size_t(done);
    at += uint64_t(done);
  }
}

void out_patch_zeros(OutFile& f, uint64_t at, const void* data, size_t n) {
  out_pwrite(f, at, data, n);
  add_words(f, static_cast<const uint8_t*>(data), n, at);
}

void out_commit(OutFile& f) {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(f.fd, OUTPUT_MODE & ~mask) != 0) refuse_write(f);
  if (close(f.fd) != 0) refuse_write(f);
  f.fd = -1;
  unlist_temp(f.temp);
  if (rename(f.temp.c_str(), f.path.c_str()) != 0) {
    int error = errno;
    unlink(f.temp.c_str());
    errno = error;
    refuse_write(f);
  }
}

int anonymous_temp_file(const std::string& beside) {
  std::string temp = folder_of(beside) + "/.make-sfx-spill-XXXXXX";
  sigset_t all, old;
  sigfillset(&all);
  // Gone before a signal could leave it behind.
  sigprocmask(SIG_BLOCK, &all, &old);
  int fd = mkstemp(&temp[0]);
  int error = errno;
  if (fd >= 0) unlink(temp.c_str());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) refuse("cannot create a temporary file next to " + beside + ": " + strerror(error));
  return fd;
}
