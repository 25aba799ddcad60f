// The host backend's own state and the helpers its files share (host_*.cpp): the drives,
// files, boxes and processes a test scripts or reads back through host_control.h. Host
// build only; nothing outside src/platform includes it.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_control.h"

namespace host {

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
  std::u16string command_line_copy;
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
  size_t largest_allocation = 0;  // 0: any size up to LARGEST_BLOCK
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
  int file_calls_left[HOST_FILE_CALLS] = {-1, -1, -1};  // successful calls before one fails
  int write_delay_us = 0;
  DWORD processors = 2;
  DWORD last_error = 0;
  DWORD tick = 0;
  DWORD tick_step = 1000;  // a slow machine by default: every refresh is due
  std::map<uintptr_t, std::pair<std::vector<WIN32_FIND_DATAA>, size_t>> searches;
  uintptr_t next_search = 0x100;
  // The wide searches: each item's attributes and UTF-8 name.
  std::map<uintptr_t, std::pair<std::vector<std::pair<DWORD, std::string>>, size_t>> wide_searches;
  std::vector<RecordedProcess> processes;
  DWORD process_error = 0;
  DWORD process_exit = 0;
  int busy_polls = 0;
  int threads_at_drive_query = 0;  // the most threads of CreateThread running at one
  int job_polls = 0;
  void (*job_poll_hook)() = nullptr;
};

HostState& state();

char upper(char c);
char lower(char c);
std::string lower_text(const std::string& text);
bool is_sep(char c);
// What the wide calls receive, in the UTF-8 that host paths and records use. A lone
// surrogate becomes U+FFFD.
std::string utf8_of(const WCHAR* text);
std::string join_host(const std::string& base, const std::string& rest);
// False when the test made this allocation fail; counts the ones made.
bool take_allocation(size_t bytes);
// Held by every stand-in that a writer thread calls beside the main one (files, drives,
// boxes that insert a disk): the host state is one set of plain containers.
std::recursive_mutex& host_lock();
#define HOST_GUARD std::lock_guard<std::recursive_mutex> host_guard(host::host_lock())
// False when the test made this call of `kind` fail; counts it down.
bool take_file_call(HostFileCall kind);
// Threads of CreateThread whose routine has not returned.
int running_threads();
// Closes a thread or event handle of host_threads.cpp; false when it is none.
bool close_sync_object(HANDLE handle);
// A Windows path, in UTF-8, as the host path it stands for ("" when it names nothing).
std::string host_path_utf8(const std::string& p);
// UTF-8 in the host's ANSI code page (Latin-1), '?' for what it cannot hold.
std::string ansi_of_utf8(const std::string& text);
// A folder item's attributes as the searches report them.
DWORD attributes_of_item(const std::string& host_item);

// The attached console's screen buffer: a handle no file descriptor can be.
static HANDLE const CONSOLE_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000001));
// The process, thread and job handles of a program run.
static HANDLE const PROCESS_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000010));
static HANDLE const THREAD_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000011));
static HANDLE const JOB_HANDLE = reinterpret_cast<HANDLE>(uintptr_t(0x7E000012));

}  // namespace host
