// The password prompt. The dialog is built afresh from its packed template at every
// prompt, so it never shows an earlier password; the one password serves every encrypted
// entry and is tested by the walker, not here. The password block lives until the process
// ends: a later confirmed prompt replaces it, nothing clears it. It holds the typed text
// in UTF-8 and, behind it, in the ANSI code page when that form differs.
#include "ui/password.h"
#include "base/bytes.h"

#include "extract/paths.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/packed_resources.h"
#include "ui/ui.h"

const char NO_MEMORY_FOR_RESOURCES_TEXT[] = "no memory for resources";

bool prompt_password(HWND owner) {
  if (!app.password_required) return true;
  uint8_t* work = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, PASSWORD_WORK_SIZE));
  // Outside a run this unwinds to startup_frame: the program ends.
  if (!work) fail_as(EXIT_NO_MEMORY, NO_MEMORY_FOR_RESOURCES_TEXT);
  unpack_password_template(work);
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_WORK_SIZE);
  void* block = handle ? GlobalLock(handle) : nullptr;
  bool go_on = false;
  if (block) {
    byte_copy(block, work, PASSWORD_WORK_SIZE);
    // Only the low byte counts: a dialog that could not be created (-1) lets the run go
    // on with whatever password there is, and the walker then says what is missing.
    go_on = (run_password_dialog(owner, block) & 0xFF) != 0;
    GlobalUnlock(handle);
  }
  if (handle) GlobalFree(handle);
  LocalFree(work);
  return go_on;
}

static void free_password() {
  if (!app.password) return;
  HGLOBAL handle = GlobalHandle(app.password);
  GlobalUnlock(handle);
  GlobalFree(handle);
  app.password = nullptr;
  app.password_ansi = nullptr;
}

// The field in Unicode. Windows 95 and 98 answer no wide call: there the field is read
// in the ANSI code page and converted.
static bool read_typed(HWND dialog, WCHAR* typed) {
  if (GetDlgItemTextW(dialog, ID_PASSWORD, typed, PASSWORD_FIELD_SIZE)) return true;
  char ansi[PASSWORD_FIELD_SIZE];
  return (app.version & VERSION_NON_NT) &&
         GetDlgItemTextA(dialog, ID_PASSWORD, ansi, PASSWORD_FIELD_SIZE) &&
         MultiByteToWideChar(CP_ACP, 0, ansi, -1, typed, PASSWORD_FIELD_SIZE);
}

bool accept_password(HWND dialog) {
  WCHAR typed[PASSWORD_FIELD_SIZE];
  return read_typed(dialog, typed) && keep_password(typed);
}

bool keep_password(const WCHAR* typed) {
  char utf8[PASSWORD_UTF8_SIZE];
  char ansi[PASSWORD_ANSI_SIZE];
  wide_to_utf8(typed, utf8, PASSWORD_UTF8_SIZE);
  // What the code page cannot hold becomes its default character, as in the archivers
  // that turn a password into it; a conversion that fails leaves the UTF-8 form alone.
  if (!WideCharToMultiByte(CP_ACP, 0, typed, -1, ansi, PASSWORD_ANSI_SIZE, nullptr, nullptr))
    ansi[0] = '\0';
  free_password();
  uint32_t utf8_size = text_length(utf8) + 1;
  bool differs = ansi[0] && (text_length(ansi) + 1 != utf8_size ||
                             byte_compare(ansi, utf8, utf8_size) != 0);
  uint32_t ansi_size = differs ? text_length(ansi) + 1 : 0;
  HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, utf8_size + ansi_size);
  char* block = handle ? static_cast<char*>(GlobalLock(handle)) : nullptr;
  if (!block) {
    if (handle) GlobalFree(handle);
    return false;
  }
  byte_copy(block, utf8, utf8_size);
  app.password = block;
  if (differs) {
    app.password_ansi = block + utf8_size;
    byte_copy(app.password_ansi, ansi, ansi_size);
  }
  return true;
}
