// The password prompt. The dialog is built afresh from its packed template at every
// prompt, so it never shows an earlier password; the one password serves every encrypted
// entry and is tested by the walker, not here. The password block lives until the process
// ends: a later confirmed prompt replaces it, nothing clears it.
#include "ui/password.h"
#include "base/bytes.h"

#include "extract/paths.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/resources.h"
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
}

bool accept_password(HWND dialog) {
  char typed[PASSWORD_FIELD_SIZE];
  if (GetDlgItemTextA(dialog, ID_PASSWORD, typed, PASSWORD_FIELD_SIZE) == 0) return false;
  free_password();
  uint32_t size = text_length(typed) + 1;
  HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, size);
  char* block = handle ? static_cast<char*>(GlobalLock(handle)) : nullptr;
  if (!block) {
    if (handle) GlobalFree(handle);
    return false;
  }
  byte_copy(block, typed, size);
  app.password = block;
  return true;
}
