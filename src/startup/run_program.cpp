// The program run after unpacking. It starts suspended inside a job object, so that the
// wait covers every process it starts: a setup that hands over to a child and ends is
// not cut off by the cleanup of a temporary folder.
#include "startup/run_program.h"

#include "base/app_state.h"
#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/exit_code.h"
#include "base/messages.h"
#include "base/silent_report.h"
#include "base/utf8.h"
#include "base/wide_path.h"
#include "extract/paths.h"

enum {
  JOB_POLL_MS = 100,   // how often a job whose first process has ended is looked at again
  TEMP_NAME_TRIES = 64,
};

static char* append(char* out, const char* text, uint32_t n) {
  byte_copy(out, text, n);
  return out + n;
}

char* build_run_command(const char* folder, const char* run, const char* extra) {
  uint32_t f = text_length(folder), e = extra ? text_length(extra) : 0;
  char* line = static_cast<char*>(LocalAlloc(LPTR, f + text_length(run) + e + 8));
  if (!line) return nullptr;
  char stop = ' ';
  if (*run == '"') stop = '"', ++run;
  uint32_t n = 0;
  while (run[n] && run[n] != stop) ++n;
  const char* args = run + n;
  if (*args == '"') ++args;
  while (*args == ' ') ++args;
  char* p = line;
  *p++ = '"';
  p = append(p, folder, f);
  if (f && folder[f - 1] != '\\') *p++ = '\\';
  for (uint32_t i = 0; i < n; ++i) *p++ = run[i] == '/' ? '\\' : run[i];
  *p++ = '"';
  if (*args) *p++ = ' ', p = append(p, args, text_length(args));
  if (e) *p++ = ' ', p = append(p, extra, e);
  *p = '\0';
  return line;
}

// The UTF-8 text in UTF-16: UTF-8 never needs more units than bytes.
static WCHAR* widen(const char* text) {
  uint32_t n = text_length(text) + 1;
  WCHAR* wide = static_cast<WCHAR*>(LocalAlloc(LPTR, n * sizeof(WCHAR)));
  if (wide) utf8_to_wide(text, wide, n);
  return wide;
}

static void report_failure(const char* text) {
  exit_code = EXIT_RUN_FAILED;
  if (app.silent)
    report_text(text);
  else
    show_message_box(nullptr, text, MB_ICONERROR, TEXT_UTF8);
}

static bool job_busy(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr))
    return false;
  return info.ActiveProcesses != 0;
}

// Waits for the process, then for the rest of its job, emptying the message queue all
// the while so that the program's broadcasts are answered.
static DWORD wait_for_tree(HANDLE process, HANDLE job) {
  DWORD handles = 1;
  for (;;) {
    DWORD woke = MsgWaitForMultipleObjects(handles, &process, FALSE,
                                           handles ? INFINITE : DWORD(JOB_POLL_MS), QS_ALLINPUT);
    if (handles && woke == WAIT_OBJECT_0) handles = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!handles && !(job && job_busy(job))) break;
  }
  DWORD code = EXIT_RUN_FAILED;
  GetExitCodeProcess(process, &code);
  return code;
}

typedef BOOL(WINAPI* ShellExecuteExWProc)(SHELLEXECUTEINFOW*);

// A program whose manifest asks for elevation: the shell raises the prompt. `line` is
// `"PATH" ARGS` and is split in place. Never in silent mode, where no prompt may wait.
static HANDLE start_elevated(WCHAR* line, const WCHAR* folder) {
  static const WCHAR RUNAS[] = {'r', 'u', 'n', 'a', 's', 0};
  if (app.silent || !app.shell32_module) return nullptr;
  ShellExecuteExWProc shell_execute = reinterpret_cast<ShellExecuteExWProc>(
      reinterpret_cast<void*>(GetProcAddress(app.shell32_module, "ShellExecuteExW")));
  if (!shell_execute) return nullptr;
  WCHAR* params = line + 1;
  while (*params && *params != '"') ++params;
  if (*params) *params++ = 0;
  while (*params == ' ') ++params;
  SHELLEXECUTEINFOW info;
  byte_fill(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = RUNAS;
  info.lpFile = line + 1;
  info.lpParameters = params;
  info.lpDirectory = folder;
  info.nShow = SW_SHOWNORMAL;
  return shell_execute(&info) ? info.hProcess : nullptr;
}

// Starts the command in the folder; the process handle, or null. `job` is closed and
// set to null when the process could not be put into it (an elevated one, or a system
// without nested jobs): the wait then covers the program alone.
static HANDLE start(WCHAR* line, const WCHAR* folder, HANDLE* job) {
  STARTUPINFOW startup;
  byte_fill(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, folder,
                      &startup, &started)) {
    if (*job) CloseHandle(*job);
    *job = nullptr;
    return GetLastError() == ERROR_ELEVATION_REQUIRED ? start_elevated(line, folder) : nullptr;
  }
  if (*job && !AssignProcessToJobObject(*job, started.hProcess)) {
    CloseHandle(*job);
    *job = nullptr;
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  return started.hProcess;
}

void run_program() {
  char* line = build_run_command(app.unzip_folder, app.run_command, app.run_arguments);
  WCHAR* wide_line = line ? widen(line) : nullptr;
  WCHAR* wide_folder = widen(app.unzip_folder);
  HANDLE process = nullptr;
  if (wide_line && wide_folder) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    process = start(wide_line, wide_folder, &job);
    if (process) {
      char event[MESSAGE_BUFFER_SIZE];
      wsprintfA(event, "program started: %s", line);
      log_event(event);
      exit_code = int(wait_for_tree(process, job));
      wsprintfA(event, "program ended with exit code %d", exit_code);
      log_event(event);
      CloseHandle(process);
    }
    if (job) CloseHandle(job);
  }
  if (!process) {
    // The program's path alone: the text between the quotes.
    char* end = line ? line + 1 : nullptr;
    while (end && *end && *end != '"') ++end;
    if (end) *end = '\0';
    wsprintfA(app.message_buffer, message_text(MSG_CANT_RUN), line ? line + 1 : app.run_command);
    report_failure(app.message_buffer);
  }
  LocalFree(line);
  LocalFree(wide_line);
  LocalFree(wide_folder);
}

// ---- the temporary folder -------------------------------------------------------------

// The user's temporary folder, read in the wide form (a profile name may hold any
// character) and kept in UTF-8 with a new name of ours behind it.
bool make_temp_folder() {
  char* folder = app.temp_folder;
  WCHAR wide[PATH_CAPACITY];
  DWORD units = GetTempPathW(PATH_CAPACITY, wide);
  if (units && units < PATH_CAPACITY - 12) {
    wide_to_utf8(wide, folder, FOLDER_TEXT_CAPACITY);
    uint32_t n = text_length(folder);
    if (folder[n - 1] != '\\') folder[n++] = '\\';
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
    for (int i = 0; i < TEMP_NAME_TRIES; ++i, seed = seed * 69069 + 1) {
      wsprintfA(folder + n, "vx%08x", seed);
      // Failing when the name is taken: the folder is this run's own, all of it.
      if (!create_folder(folder)) {
        byte_copy(app.unzip_folder, folder, n + 11);
        return true;
      }
      if (!file_exists(folder, nullptr)) break;
    }
  } else {
    folder[0] = '\0';
  }
  wsprintfA(app.message_buffer, message_text(MSG_CANT_CREATE_FOLDER), folder);
  folder[0] = '\0';
  report_failure(app.message_buffer);
  return false;
}

static bool is_dot_name(const WCHAR* name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

static uint32_t units_of(const WCHAR* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// `path` holds a folder of n units, in the long form (its tree may go past MAX_PATH),
// with room up to `end`.
static void remove_tree(WCHAR* path, uint32_t n, const WCHAR* end) {
  WIN32_FIND_DATAW found;
  path[n] = '\\', path[n + 1] = '*', path[n + 2] = 0;
  HANDLE search = FindFirstFileW(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      uint32_t m = units_of(found.cFileName);
      if (is_dot_name(found.cFileName) || path + n + m + 4 > end) continue;  // with "\\*"
      byte_copy(path + n + 1, found.cFileName, (m + 1) * sizeof(WCHAR));
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      // A link is removed as what it is; its target is never entered.
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) : DeleteFileW(path);
      else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(path, n + 1 + m, end);
      else
        DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  path[n] = 0;
  RemoveDirectoryW(path);
}

void remove_temp_folder() {
  WidePath path(app.temp_folder, true);
  remove_tree(path.name, units_of(path.name), path.text + WIDE_PATH_CAPACITY - 1);
  app.temp_folder[0] = '\0';
}
