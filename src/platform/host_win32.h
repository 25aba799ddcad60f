// Host stand-ins for the Win32 calls that the logic outside the user interface makes.
// Same names, argument orders and results as Win32 (the ANSI forms, and the few wide
// forms that take UTF-16 names); implemented over POSIX in host_backend.cpp. Test-side controls (drive mapping, scripted message boxes, the
// records of what the program showed) live in host_control.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int HFILE;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef char16_t WCHAR;  // UTF-16, as on Windows
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HFONT__* HFONT;
typedef struct HCURSOR__* HCURSOR;
typedef struct HKEY__* HKEY;
typedef LONG* PLONG;
typedef short SHORT;
typedef HANDLE HGLOBAL;
typedef HGLOBAL HLOCAL;
typedef INT_PTR (*FARPROC)();

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define HFILE_ERROR ((HFILE)-1)
#define OF_READ 0x0000
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_NONE 0x0040
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_APPEND_DATA 0x4
#define STD_ERROR_HANDLE ((DWORD)-12)
#define ATTACH_PARENT_PROCESS ((DWORD)-1)
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_DISK_FULL 112
#define CP_ACP 0
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define ERROR_ELEVATION_REQUIRED 740
#define CREATE_SUSPENDED 0x4
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define QS_ALLINPUT 0x4FF
#define PM_REMOVE 0x1
#define SEE_MASK_NOCLOSEPROCESS 0x40
#define SEE_MASK_NOASYNC 0x100

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3

#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_ICONERROR 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONWARNING 0x30
#define MB_DEFBUTTON2 0x100
#define MB_TASKMODAL 0x2000
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define LMEM_ZEROINIT 0x40
#define LPTR 0x40
#define GMEM_MOVEABLE 0x2
#define GMEM_ZEROINIT 0x40
#define GHND 0x42

#define SEM_FAILCRITICALERRORS 0x1
#define SEM_NOOPENFILEERRORBOX 0x8000

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_MORE_DATA 234

#define VK_SHIFT 0x10
#define SW_SHOWNORMAL 1

#define WM_USER 0x400
#define WM_COMMAND 0x111

#define IDC_ARROW ((LPCSTR)(uintptr_t)32512)
#define IDC_WAIT ((LPCSTR)(uintptr_t)32514)

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

struct RECT {
  LONG left, top, right, bottom;
};

struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision,
      lfQuality, lfPitchAndFamily;
  CHAR lfFaceName[32];
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

struct STARTUPINFOW {
  DWORD cb;
  DWORD rest[16];  // the fields the program leaves zero
};

struct PROCESS_INFORMATION {
  HANDLE hProcess, hThread;
  DWORD dwProcessId, dwThreadId;
};

struct JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
  int64_t TotalUserTime, TotalKernelTime, ThisPeriodTotalUserTime, ThisPeriodTotalKernelTime;
  DWORD TotalPageFaultCount, TotalProcesses, ActiveProcesses, TotalTerminatedProcesses;
};
enum JOBOBJECTINFOCLASS { JobObjectBasicAccountingInformation = 1 };

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCWSTR lpVerb, lpFile, lpParameters, lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};

// Files: the 16-bit-era handle calls.
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);

HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA* found);
DWORD GetFileAttributesA(LPCSTR path);
// "FOLDER\\*" lists the folder (with "." and ".."); a symbolic link is reported with
// FILE_ATTRIBUTE_REPARSE_POINT, as a junction or a Windows link is.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found);
BOOL FindClose(HANDLE search);
// A link to a folder is removed itself, as Windows removes a junction.
BOOL RemoveDirectoryA(LPCSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// TMP from the test's environment with a backslash added (as Windows finds it), else
// the Windows folder.
DWORD GetTempPathA(DWORD size, LPSTR path);
BOOL CreateDirectoryA(LPCSTR path, void* security);
// The wide forms take the same paths in UTF-16. A handle from CreateFileW is the HFILE
// the 16-bit-era calls take, as on Win32.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD attributes, HANDLE template_file);
// The wide forms of the calls above (host_wide.cpp), over the same state: the paths,
// folders and values that tests set are UTF-8, which the wide calls give in UTF-16. A
// path in the long form (\\?\C:\..., \\?\UNC\server\...) names what the plain one does.
HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD GetTempPathW(DWORD size, LPWSTR path);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR path);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR out, DWORD size);
UINT GetWindowsDirectoryW(LPWSTR path, UINT size);
int lstrlenW(LPCWSTR text);
// The attached console takes the text (recorded in UTF-8); any other handle is no console.
BOOL WriteConsoleW(HANDLE console, const void* text, DWORD count, DWORD* written, void* reserved);
// Silent mode's console and log: GetStdHandle answers null (a GUI program started from a
// console) unless a test says otherwise; "CONOUT$" is the parent's console once attached,
// and the text written to it is recorded (host_console_text). Any other name is a file
// opened for appending.
HANDLE GetStdHandle(DWORD which);
BOOL AttachConsole(DWORD process);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD attributes, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError(void);
// Fails, as on Win32, while the file is open.
BOOL DeleteFileA(LPCSTR path);
BOOL DeleteFileW(LPCWSTR path);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD* serial,
                           DWORD* max_component, DWORD* fs_flags, LPSTR fs_name,
                           DWORD fs_name_size);
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME out);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME out);
BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed,
                 const FILETIME* written);
// On Win32 SetFileTime takes the HANDLE behind an HFILE; the cast is the same there.
#define HFILE_TO_HANDLE(h) ((HANDLE)(intptr_t)(h))

// Process and system.
LPWSTR GetCommandLineW(void);
HMODULE GetModuleHandleA(LPCSTR name);
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
[[noreturn]] void ExitProcess(UINT code);
UINT GetACP(void);
DWORD GetVersion(void);
DWORD GetTickCount(void);
// The host's clock stands still at 2026-01-02 03:04:05.006, so log lines compare exactly.
void GetLocalTime(SYSTEMTIME* now);
UINT SetErrorMode(UINT mode);
BOOL SetCurrentDirectoryA(LPCSTR path);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR path);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR value, DWORD size);
// %NAME% from the test's environment (names in any case); an unknown name stays.
DWORD ExpandEnvironmentStringsA(LPCSTR text, LPSTR out, DWORD size);
UINT GetWindowsDirectoryA(LPSTR path, UINT size);
UINT GetSystemDirectoryA(LPSTR path, UINT size);
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL block);
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalHandle(LPCVOID pointer);
HGLOBAL GlobalFree(HGLOBAL block);
UINT WinExec(LPCSTR command_line, UINT show);
DWORD GetCurrentProcessId(void);

// Programs run after unpacking: CreateProcessW records each start (host_processes) and
// answers as host_script_process says; the job reports its processes active for the
// scripted number of polls after the program ended. No message ever waits.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, void* process_security,
                    void* thread_security, BOOL inherit, DWORD flags, void* environment,
                    LPCWSTR folder, STARTUPINFOW* startup, PROCESS_INFORMATION* started);
HANDLE CreateJobObjectW(void* security, LPCWSTR name);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
DWORD ResumeThread(HANDLE thread);
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, LPVOID info, DWORD size,
                               DWORD* returned);
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms,
                                DWORD wake);
// Threads, events and critical sections: real POSIX threads, so the pipeline's writer
// runs beside the caller (host_threads.cpp). The file stand-ins it calls take one lock.
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
struct CRITICAL_SECTION {
  void* lock;
};
struct SYSTEM_INFO {
  DWORD dwNumberOfProcessors;
};
#define WAIT_FAILED 0xFFFFFFFFu
// Interlocked counters, as the compiler's atomic builtins (on Win32 too they are inline).
inline LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
HANDLE CreateThread(void* security, size_t stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* id);
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms);
HANDLE CreateEventW(void* security, BOOL manual_reset, BOOL initial, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
// The processor count of host_set_processors (2 unless a test sets another).
void GetSystemInfo(SYSTEM_INFO* info);
BOOL PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);

// Registry.
LONG RegQueryValueA(HKEY key, LPCSTR sub_key, LPSTR value, PLONG size);

// Texts.
int wsprintfA(LPSTR out, LPCSTR format, ...);
// Compares with ASCII letters folded: equal answers 0.
int lstrcmpiA(LPCSTR a, LPCSTR b);
BOOL OemToCharBuffA(LPCSTR source, LPSTR dest, DWORD length);
LPSTR CharNextA(LPCSTR text);
// CP_ACP only; the host's ANSI code page reads every byte as the code point of that value
// (Latin-1), whatever host_set_acp says.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int capacity);
// CP_ACP only, Latin-1 as above: '?' for every character past U+00FF.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int capacity, LPCSTR default_char, BOOL* used_default);

// Windows and dialogs, as far as the window-free logic touches them.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
SHORT GetKeyState(int key);
BOOL InvalidateRect(HWND window, const RECT* area, BOOL erase);
BOOL UpdateWindow(HWND window);
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HFONT CreateFontIndirectA(const LOGFONTA* font);

// Cryptography Next Generation (bcrypt.dll), as far as the program uses it. The program
// never links these: it looks them up in the library it loads (LoadLibraryA of bcrypt.dll
// in the system folder, then GetProcAddress), so their types come from these declarations
// on both builds. The host's answer real computations (OpenSSL) over the same contract.
typedef LONG NTSTATUS;
typedef unsigned long ULONG;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef uint64_t ULONGLONG;
typedef void* BCRYPT_HANDLE;
typedef BCRYPT_HANDLE BCRYPT_ALG_HANDLE;
typedef BCRYPT_HANDLE BCRYPT_KEY_HANDLE;
typedef BCRYPT_HANDLE BCRYPT_HASH_HANDLE;

#define BCRYPT_SHA1_ALGORITHM u"SHA1"
#define BCRYPT_SHA256_ALGORITHM u"SHA256"
#define BCRYPT_AES_ALGORITHM u"AES"
#define BCRYPT_CHAINING_MODE u"ChainingMode"
#define BCRYPT_CHAIN_MODE_ECB u"ChainingModeECB"
#define BCRYPT_CHAIN_MODE_CBC u"ChainingModeCBC"
#define BCRYPT_ALG_HANDLE_HMAC_FLAG 0x8

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id,
                                     LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG size,
                           ULONG flags);
NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE prf, PUCHAR password, ULONG password_size,
                               PUCHAR salt, ULONG salt_size, ULONGLONG iterations,
                               PUCHAR derived, ULONG derived_size, ULONG flags);
NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key,
                                    PUCHAR key_object, ULONG key_object_size, PUCHAR secret,
                                    ULONG secret_size, ULONG flags);
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG input_size, void* padding,
                       PUCHAR iv, ULONG iv_size, PUCHAR output, ULONG output_size,
                       ULONG* result_size, ULONG flags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG input_size, void* padding,
                       PUCHAR iv, ULONG iv_size, PUCHAR output, ULONG output_size,
                       ULONG* result_size, ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                          PUCHAR hash_object, ULONG hash_object_size, PUCHAR secret,
                          ULONG secret_size, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG input_size, ULONG flags);
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG output_size,
                          ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
