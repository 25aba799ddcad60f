// The builder's one door to the operating system: files and folders, temporary files,
// the terminal, signals, threads' count, clocks and the random source. Two files
// implement it: system_posix.cpp (Linux) and system_win32.cpp (make-sfx.exe, through the
// wide calls, so that paths in any language, drive letters, UNC paths and paths past
// 260 characters all work). Paths are UTF-8 strings in both; either slash separates on
// Windows. A file is an int: a descriptor, on Windows a C runtime descriptor over the
// file's handle, so the callers hold the same type on both.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

// The separator the builder puts between a folder and a name it found in it.
extern const char PATH_SEPARATOR;
bool is_path_separator(char c);
// `folder` and `name` joined by one separator.
std::string path_join(const std::string& folder, const std::string& name);
// The folder part of `path` ("." when it has none); the root stays the root.
std::string path_parent(const std::string& path);
// The last part of `path`.
std::string path_file_name(const std::string& path);
// `path` without separators at its end, a root ("/", "C:\") left whole.
std::string path_trimmed(const std::string& path);

// The text of the last failure of a call below (strerror, or the system's message).
std::string sys_error();
// The last failure said that the path or what a link points to does not exist (or is a
// loop of links).
bool sys_error_is_missing();

enum FileKind { KIND_FILE, KIND_FOLDER, KIND_LINK, KIND_OTHER };

struct FileId {
  uint64_t device;
  uint64_t inode;  // on Windows the file index of the volume
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

struct FileInfo {
  FileKind kind;
  uint64_t size;
  time_t modified;  // seconds since 1970
  FileId id;
};

// What `path` is, links followed (sys_stat) or the link itself (sys_lstat: KIND_LINK for a
// symbolic link or, on Windows, a junction); false when it cannot be read.
bool sys_stat(const std::string& path, FileInfo& info);
bool sys_lstat(const std::string& path, FileInfo& info);
// The names in the folder `path`, without "." and "..", and the folder's own id.
bool sys_list_folder(const std::string& path, std::vector<std::string>& names, FileId& id);
// `path` with every link resolved, absolute; "" when it cannot be.
std::string sys_real_path(const std::string& path);

// Open for reading; -1 when it fails.
int sys_open_read(const std::string& path);
// Bytes read at `at` (sys_pread) or at the current place (sys_read); 0 at the end, -1 on
// an error.
long long sys_pread(int fd, void* to, size_t n, uint64_t at);
long long sys_read(int fd, void* to, size_t n);
long long sys_pwrite(int fd, const void* data, size_t n, uint64_t at);
// The size of an open regular file; -1 for a pipe or a terminal.
long long sys_file_size(int fd);
bool sys_close(int fd);

// A new file of its own in `folder`, named `prefix` and random characters; its name goes
// into `path`. -1 when it cannot be made.
int sys_create_unique(const std::string& folder, const char* prefix, std::string& path);
// The same, removed already (or removed when closed): nobody else sees it.
int sys_create_anonymous(const std::string& folder, const char* prefix);
// Marks the file executable as the umask allows (nothing on Windows).
bool sys_make_executable(int fd);
// Renames `from` to `to`, replacing `to`.
bool sys_rename(const std::string& from, const std::string& to);
// Safe in a signal handler or a console control handler.
bool sys_remove_file(const char* path);
bool sys_remove_folder(const char* path);
bool sys_make_folder(const std::string& path);
bool sys_exists(const std::string& path);

// The running program's own file, links resolved; "" when it cannot tell.
std::string sys_self_path();
unsigned sys_cores();
// Options may also be written /name (slash_options.h): on Windows.
extern const bool SLASH_OPTIONS;
// On Windows: argv from the wide command line in UTF-8, and the console set to UTF-8.
void sys_prepare_arguments(int& argc, char**& argv);

bool sys_is_terminal(int fd);
// Reads one line typed at the terminal without echoing it; false at its end.
bool sys_read_hidden_line(std::string& line);
// The characters that end a progress line redrawn in place (erase to the line's end).
const char* sys_line_end();

// Calls `cleanup` on Ctrl-C and other ends by signal, then ends the program as the
// signal would; a file-size limit fails a write instead of killing the program.
void sys_on_interrupt(void (*cleanup)());
// Holds interrupts while a temporary file comes to exist and is listed.
void sys_hold_interrupts();
void sys_release_interrupts();
[[noreturn]] void sys_exit_now(int code);

double sys_monotonic_seconds();
// `t` in the builder's local time zone.
void sys_local_time(time_t t, struct tm& out);
// Fills `out` from the system's random source; false when it does not answer.
bool sys_random(uint8_t* out, size_t count);
// What sys_random reads, for a message.
extern const char RANDOM_SOURCE_NAME[];
// The upper-case form of a Unicode code point, as the system folds letters.
uint32_t sys_upper_case(uint32_t code);
