#include "make_sfx/out_file.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "make_sfx/failure.h"
#include "make_sfx/system.h"

namespace {

const int MOST_TEMP_FILES = 1100; // a set's 999 volumes, the program and a spill file

// The signal handler reads this list: entries are set before the count grows, and a
// committed file's entry is cleared before its rename.
char* temp_paths[MOST_TEMP_FILES];
volatile sig_atomic_t temp_count = 0;
// Folders made for the output, in the order made: a failed build removes them (those
// still empty), last first.
char* made_folders[MOST_TEMP_FILES];
volatile sig_atomic_t folder_count = 0;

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
  refuse("cannot write " + f.path + ": " + sys_error());
}

}  // namespace

void remove_temp_files() {
  for (int i = 0; i < temp_count; ++i)
    if (temp_paths[i]) sys_remove_file(temp_paths[i]);
  for (int i = folder_count; i-- > 0;) sys_remove_folder(made_folders[i]);
}

void make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && !is_path_separator(path[at])) continue;
    std::string folder = path.substr(0, at);
    FileInfo st;
    if (sys_stat(folder, st)) continue;
    if (!sys_make_folder(folder))
      refuse("cannot create the folder " + folder + ": " + sys_error());
    if (folder_count == MOST_TEMP_FILES) continue;
    made_folders[folder_count] = strdup(folder.c_str());
    folder_count = folder_count + 1;
  }
}

void install_output_cleanup() {
  sys_on_interrupt(remove_temp_files);
  set_failure_cleanup(remove_temp_files);
}

OutFile out_create(const std::string& path) {
  OutFile f{path, "", -1, 0, UINT64_MAX, 0};
  // Listed before a signal can see the file exist.
  sys_hold_interrupts();
  f.fd = sys_create_unique(path_parent(path), ".make-sfx-", f.temp);
  std::string error = f.fd < 0 ? sys_error() : "";
  if (f.fd >= 0) list_temp(f.temp);
  sys_release_interrupts();
  if (f.fd < 0) refuse("cannot create a file next to " + path + ": " + error);
  return f;
}

void out_write(OutFile& f, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  add_words(f, p, n, f.size);
  // Written at the file's end by place, so that a write at an earlier place
  // (out_pwrite) never moves where the next one goes.
  while (n > 0) {
    long long done = sys_pwrite(f.fd, p, n, f.size);
    if (done <= 0) refuse_write(f);
    p += done;
    n -= size_t(done);
    f.size += uint64_t(done);
  }
}

void out_pwrite(OutFile& f, uint64_t at, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    long long done = sys_pwrite(f.fd, p, n, at);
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
  if (!sys_make_executable(f.fd)) refuse_write(f);
  if (!sys_close(f.fd)) refuse_write(f);
  f.fd = -1;
  unlist_temp(f.temp);
  if (!sys_rename(f.temp, f.path)) {
    std::string error = sys_error();
    sys_remove_file(f.temp.c_str());
    refuse("cannot write " + f.path + ": " + error);
  }
}

int anonymous_temp_file(const std::string& beside) {
  // Gone before a signal could leave it behind.
  sys_hold_interrupts();
  int fd = sys_create_anonymous(path_parent(beside), ".make-sfx-spill-");
  std::string error = fd < 0 ? sys_error() : "";
  sys_release_interrupts();
  if (fd < 0) refuse("cannot create a temporary file next to " + beside + ": " + error);
  return fd;
}
