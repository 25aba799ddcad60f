/* Stands in for the companion archiver in the Run Vellox tests: writes the command line it
   was started with to started.txt beside itself and ends. The file appears whole (written
   under another name, then renamed), so the test can wait for it. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  char part[MAX_PATH + 32], done[MAX_PATH + 32];
  DWORD length = GetModuleFileNameA(NULL, part, MAX_PATH);
  char* name = part + length;
  while (name > part && name[-1] != '\\') --name;
  lstrcpyA(name, "started.part");
  lstrcpyA(done, part);
  lstrcpyA(done + (name - part), "started.txt");
  HANDLE file = CreateFileA(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const char* line = GetCommandLineA();
  DWORD written;
  WriteFile(file, line, lstrlenA(line), &written, NULL);
  CloseHandle(file);
  MoveFileA(part, done);
  (void)instance, (void)previous, (void)tail, (void)show;
  return 0;
}
