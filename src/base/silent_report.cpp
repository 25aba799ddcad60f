// Silent mode's reports: one line per text, to the console and to the log (in UTF-8).
#include "base/silent_report.h"

#include "base/app_state.h"
#include "base/bytes.h"
#include "base/utf8.h"
#include "base/wide_path.h"

namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A GUI program gets a standard error handle only when the parent redirected it; from a
// plain console it has to attach to the parent's console and open its screen buffer.
// Looked for once: a second AttachConsole would fail.
HANDLE console_handle() {
  if (app.console) return app.console;
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (!usable(handle) && AttachConsole(ATTACH_PARENT_PROCESS))
    handle = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  app.console = usable(handle) ? handle : INVALID_HANDLE_VALUE;
  return app.console;
}

// A console shows the text through the wide call, whatever its code page; a redirected
// handle gets the UTF-8 bytes, as the log does.
void write_line(HANDLE handle, const char* text) {
  DWORD written;
  WCHAR wide[MESSAGE_BUFFER_SIZE];
  utf8_to_wide(text, wide, MESSAGE_BUFFER_SIZE);
  if (!WriteConsoleW(handle, wide, lstrlenW(wide), &written, nullptr))
    WriteFile(handle, text, text_length(text), &written, nullptr);
  WriteFile(handle, "\r\n", 2, &written, nullptr);
}

}  // namespace

void log_event(const char* text) {
  if (!app.log_path) return;
  // Opened for each line and closed again, so a line is on disk even if the process is
  // ended from outside.
  HANDLE log = CreateFileW(WidePath(app.log_path).name, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!usable(log)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[24];
  wsprintfA(stamp, "%04d-%02d-%02d %02d:%02d:%02d ", now.wYear, now.wMonth, now.wDay, now.wHour,
            now.wMinute, now.wSecond);
  // Each line of a text gets its own stamp; empty lines are left out.
  for (const char* p = text; *p;) {
    const char* end = p;
    while (*end && *end != '\n') ++end;
    if (end > p) {
      DWORD written;
      WriteFile(log, stamp, text_length(stamp), &written, nullptr);
      WriteFile(log, p, DWORD(end - p), &written, nullptr);
      WriteFile(log, "\r\n", 2, &written, nullptr);
    }
    p = *end ? end + 1 : end;
  }
  CloseHandle(log);
}

void report_text(const char* text) {
  HANDLE console = console_handle();
  if (usable(console)) write_line(console, text);
  log_event(text);
}
