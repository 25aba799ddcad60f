// Host stand-ins for the process and system calls: command line, module, environment,
// folders, the clock, the loader, memory and the programs a run starts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host_state.h"

using namespace host;

static const HMODULE KERNEL32_MODULE = reinterpret_cast<HMODULE>(uintptr_t(0x7C800000));

LPWSTR GetCommandLineW(void) {
  HostState& s = state();
  s.command_line_copy = host_wide(s.command_line);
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
void GetLocalTime(SYSTEMTIME* now) { *now = SYSTEMTIME{2026, 1, 5, 2, 3, 4, 5, 6}; }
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
  if (bytes >= LARGEST_BLOCK || !take_allocation(bytes)) return nullptr;
  return static_cast<HLOCAL>(calloc(1, bytes ? bytes : 1));
}

HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}

// Handles and pointers coincide: a global block is never really moved here.
HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  if (!take_allocation(bytes)) return nullptr;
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
