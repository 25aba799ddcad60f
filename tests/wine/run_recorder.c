/* Stands in for a setup program started after unpacking. It writes its command line and
   current folder to the file that RUN_RECORD names and ends with 7. With "spawn" among its
   arguments it first starts a copy of itself with "child" and does not wait for it; the
   child waits 1.5 s and then writes to RUN_RECORD.child whether readme.txt is still in the
   current folder it inherited (the destination), so a test sees whether the unpacked files
   outlived the whole process tree. */
#include <windows.h>
#include <string.h>

static void record(const char* suffix, const char* text) {
  char path[MAX_PATH + 16];
  if (!GetEnvironmentVariableA("RUN_RECORD", path, MAX_PATH)) return;
  lstrcatA(path, suffix);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, NULL);
  CloseHandle(file);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  char self[MAX_PATH], folder[MAX_PATH], text[4096];
  GetModuleFileNameA(NULL, self, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, folder);
  if (strstr(tail, "child")) {
    Sleep(1500);
    lstrcpyA(text, GetFileAttributesA("readme.txt") != INVALID_FILE_ATTRIBUTES ? "present" : "gone");
    record(".child", text);
    return 0;
  }
  lstrcpyA(text, GetCommandLineA());
  lstrcatA(text, "\n");
  lstrcatA(text, folder);
  record("", text);
  if (strstr(tail, "spawn")) {
    char line[MAX_PATH + 16] = "\"";
    lstrcatA(line, self);
    lstrcatA(line, "\" child");
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION started;
    if (CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
  }
  (void)instance, (void)previous, (void)show;
  return 7;
}
