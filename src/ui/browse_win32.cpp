// The Browse command: the shell's folder picker, reached through the entry points that
// start-up looked up in Shell32.dll (the stub does not link the shell). The chosen folder
// only fills the field; Unzip reads the field again, so typing afterwards still wins.
#include "platform/platform.h"

#include <shlobj.h>

#include "base/app_state.h"
#include "base/messages.h"
#include "base/show_text.h"
#include "base/utf8.h"
#include "ui/ui.h"
#include "ui/ui_win32.h"

typedef HRESULT(WINAPI* GetMallocCall)(IMalloc** allocator);
typedef PIDLIST_ABSOLUTE(WINAPI* BrowseCall)(BROWSEINFOW* info);
typedef BOOL(WINAPI* PathFromListCall)(PCIDLIST_ABSOLUTE list, WCHAR* path);

// FARPROC has no arguments; going through void(*)() says the cast is deliberate.
template <typename Call>
static Call shell_call(FARPROC entry) {
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(entry));
}

enum { BROWSE_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS };

void browse_for_folder(HWND dialog) {
  IMalloc* allocator = nullptr;
  if (shell_call<GetMallocCall>(app.sh_get_malloc)(&allocator) != S_OK) return;
  // The wide forms: the chosen folder's name may hold any character.
  WCHAR display_name[MAX_PATH];
  WCHAR title[MAX_PATH];
  utf8_to_wide(message_text(MSG_BROWSE_TITLE), title, MAX_PATH);
  BROWSEINFOW info = {};
  info.hwndOwner = dialog;
  info.pszDisplayName = display_name;
  info.lpszTitle = title;
  info.ulFlags = BROWSE_FLAGS;
  PIDLIST_ABSOLUTE chosen = shell_call<BrowseCall>(app.sh_browse_for_folder)(&info);
  if (chosen) {
    PathFromListCall path_from_list = shell_call<PathFromListCall>(app.sh_get_path_from_id_list);
    if (path_from_list(chosen, display_name)) {
      wide_to_utf8(display_name, app.unzip_folder, FOLDER_TEXT_CAPACITY);
      show_item_text(dialog, ID_FOLDER, app.unzip_folder, TEXT_UTF8);
    }
    allocator->Free(chosen);
  }
  allocator->Release();
}
