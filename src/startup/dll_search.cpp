// Safe loading. Self-extractors are run from download folders, where a DLL planted beside
// the program waits for any load by bare name: the program's own LoadLibraryA calls and
// those the system makes on its behalf. So the search is narrowed to the system folder
// before anything is loaded at run time, where the system offers that, and the one
// library the program loads itself is named by its full path.
#include "startup/dll_search.h"
#include "base/bytes.h"

#include "codecs/winzip_aes.h"
#include "extract/paths.h"
#include "base/app_state.h"

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD directory_flags);

// Looked up rather than imported: Windows 7 without update KB2533623 and older systems
// lack it, and an import would keep the program from starting there.
void restrict_dll_search() {
  FARPROC entry = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  if (!entry)
    return;
  // FARPROC has no arguments; going through void(*)() says the cast is deliberate.
  reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void (*)()>(entry))(
      LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE load_system_library(const char* name) {
  char path[PATH_CAPACITY + SYSTEM_LIBRARY_NAME_LIMIT + 1];
  UINT length = GetSystemDirectoryA(path, PATH_CAPACITY);
  uint32_t name_length = text_length(name);
  // A folder that does not fit, or a name too long: no library, rather than a search.
  if (length == 0 || length >= PATH_CAPACITY || name_length > SYSTEM_LIBRARY_NAME_LIMIT)
    return nullptr;
  append_separator(path);
  byte_copy(path + text_length(path), name, name_length + 1);
  return LoadLibraryA(path);
}

HMODULE load_crypto_library() { return load_system_library("bcrypt.dll"); }
