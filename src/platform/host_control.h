// Test-side controls of the host platform: which host folder stands for each drive,
// what the program file, command line and environment are, how message boxes are
// answered, and what the program showed. Host build only.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

struct RecordedBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  int answer;
  bool wide;  // shown through MessageBoxW; text and caption are then in UTF-8
  size_t texts_before;  // dialog texts set before the box came up (host_dlg_texts)
  int repaints_before;  // UpdateWindow calls before it
};

struct RecordedDlgMessage {
  int id;          // control id
  UINT message;    // e.g. MTR_SETPOS
  WPARAM wparam;
};

struct RecordedLaunch {
  std::string command_line;  // as WinExec received it
  UINT show;
};

// Forgets every mapping, script and record; closes files the program left open; runs the
// reset hooks of the stand-ins that higher floors keep (the user interface's, for one).
void host_reset();
void host_add_reset_hook(void (*hook)());

// Drive letter -> host folder (created when missing). Type as GetDriveTypeA answers it.
void host_map_drive(char letter, const std::string& host_folder, UINT type = DRIVE_FIXED,
                    const std::string& label = "");
// UNC paths \\server\share\rest map to host_folder/server/share/rest.
void host_map_unc(const std::string& host_folder);
// The host path a Windows path in the ANSI code page stands for ("" when it names no
// mapped place). Host names are UTF-8: the host's ANSI code page is Latin-1.
std::string host_path(const std::string& windows_path);
// ANSI bytes (Latin-1 on the host) as the UTF-8 host names they stand for.
std::string utf8_of_ansi(const std::string& ansi);

// The program's state below is given in UTF-8: the wide calls answer it in UTF-16, the
// ANSI calls as it is.
void host_set_current_directory(const std::string& windows_path);
void host_set_module_path(const std::string& windows_path);  // GetModuleFileNameW
void host_set_command_line(const std::string& line);  // GetCommandLineW, given in UTF-8
// UTF-8 as the UTF-16 that the wide calls take.
std::u16string host_wide(const std::string& utf8);
void host_set_env(const std::string& name, const char* value);  // null: unset
void host_set_windows_directory(const std::string& windows_path);
void host_set_acp(UINT code_page);
void host_set_version(DWORD version);

// Run-time loading: GetSystemDirectoryA's answer, whether kernel32 offers
// SetDefaultDllDirectories (default: yes), and in order every call to it and to
// LoadLibraryA (which loads nothing), as "SetDefaultDllDirectories 0x800" and
// "LoadLibraryA <name>".
void host_set_system_directory(const std::string& windows_path);
void host_offer_dll_directories(bool offered);
std::vector<std::string>& host_loader_calls();

// The system's cryptography (bcrypt.dll in the system folder, host_cng.cpp): offered
// (the default), absent, or without BCryptDeriveKeyPBKDF2 as on Windows Vista. The
// BCryptEncrypt calls made since the last reset, and the keys and hashes made and not
// destroyed.
enum CngOffer { CNG_OFFERED, CNG_ABSENT, CNG_WITHOUT_PBKDF2 };
void host_offer_cng(CngOffer offer);
int host_cng_encrypt_calls();
int host_cng_open_handles();

// The default values under HKEY_CLASSES_ROOT (null: no such key), and how many times
// RegQueryValueA was asked.
void host_set_classes_root_value(const std::string& key, const char* value);
int host_registry_queries();
// GetKeyState(VK_SHIFT) reports the key down.
void host_set_shift_down(bool down);
// WinExec answers this (default 33: started) and records every command line.
void host_set_launch_result(UINT result);
std::vector<RecordedLaunch>& host_launches();

// Message boxes take their answers from this queue in order. An empty queue answers
// IDOK; for a box with more than an OK button it also marks the box as unscripted,
// which tests treat as a failure.
void host_push_answer(int answer);
void host_clear_answers();
std::vector<RecordedBox>& host_boxes();
int host_unscripted_boxes();
// Runs as each message box comes up, before it is recorded: what the program has or has
// not done by the time the user reads the box.
void host_set_box_hook(void (*hook)());
// A disk change, as a user makes it at a prompt: while the next message box is up, the
// drive is mapped to this folder and label (queued in order, one per box shown).
void host_insert_at_next_box(char letter, const std::string& host_folder,
                             const std::string& label);

// Dialog-item traffic: SendDlgItemMessageA calls, and SetDlgItemTextA texts by control
// (SetDlgItemTextW's in UTF-8).
// GetDlgItemTextA reads the last text set on a control, so a test types by setting it
// (GetDlgItemTextW reads it as UTF-8).
std::vector<RecordedDlgMessage>& host_dlg_messages();
std::vector<std::pair<int, std::string>>& host_dlg_texts();
int host_repaints();  // UpdateWindow calls

// GetTickCount: each call answers `step` ms more than the one before, the next one `tick`.
// By default it starts at 1000 and moves by a second a call, so a refresh clock always
// finds its period passed; tests of the clock set the tick (step 0: it stands still) and
// move it with further calls. host_tick() reads the last answer without moving it.
void host_set_tick(DWORD tick, DWORD step);
DWORD host_tick();

// Fault injection. The n-th (0-based) allocation of the given call kind from now fails.
void host_fail_alloc_after(int successful_allocations);
long long host_allocations();  // successful LocalAlloc and GlobalAlloc calls so far
// LocalAlloc and GlobalAlloc refuse blocks larger than this many bytes (0: no such limit,
// the default): a machine without room for a large dictionary.
void host_refuse_allocations_over(size_t bytes);
// _lwrite answers at most this many bytes once the given number of bytes were written
// in total (-1: no limit). Lets a test stage a full disk.
void host_limit_writes(long long total_bytes);
// The n-th (0-based) call of the given kind from now fails: a file creation answers
// HFILE_ERROR, SetFileTime and _lclose answer failure (the file is closed all the same).
enum HostFileCall { HOST_CREATE, HOST_TIME, HOST_CLOSE, HOST_FILE_CALLS };
void host_fail_file_call(HostFileCall call, int successful_calls);
// Every _lwrite of a created file first sleeps this long: a slow disk, so that a writer
// thread falls behind its decoder.
void host_slow_writes(int microseconds);
// The most threads of CreateThread that were running at a drive query (GetDriveTypeA,
// GetVolumeInformationA) since the last call; resets the count.
int host_threads_at_drive_query();
// What GetSystemInfo answers as the number of processors.
void host_set_processors(DWORD count);
// The console of silent mode: whether the parent has one to attach to (default: yes), and
// everything written to it.
void host_set_parent_console(bool present);
std::string& host_console_text();
// What GetLastError answers (the host's calls do not set it).
void host_set_last_error(DWORD error);
// Files still open through _lopen/_lcreat.
int host_open_files();

// Programs started by CreateProcessW: the command line and folder in UTF-8, and whether
// the start was suspended, put into a job and resumed.
struct RecordedProcess {
  std::string command_line;
  std::string folder;
  bool suspended;
  bool in_job;
  bool resumed;
};
std::vector<RecordedProcess>& host_processes();
// How the next starts go: CreateProcessW fails with `error` (0: it starts), the program
// ends with `exit_code`, and its job stays busy for `busy_polls` looks after that.
void host_script_process(DWORD error, DWORD exit_code, int busy_polls);
int host_job_polls();  // looks at a job that were answered "busy"
// Called at each look at the job, so a test can see what exists while the tree still runs.
void host_set_job_poll_hook(void (*hook)());

// ExitProcess on the host: unwinds to the harness through this hook.
typedef void (*HostExitHook)(UINT code);
void host_set_exit_hook(HostExitHook hook);
