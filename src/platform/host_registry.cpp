// Host stand-in for the registry: the default values of HKEY_CLASSES_ROOT a test sets.
#include <string.h>

#include <string>

#include "platform/host_state.h"

using namespace host;

// HKEY_CLASSES_ROOT only; sizes count the terminator, as Win32's do.
LONG RegQueryValueA(HKEY key, LPCSTR sub_key, LPSTR value, PLONG size) {
  HostState& s = state();
  ++s.registry_queries;
  if (key != HKEY_CLASSES_ROOT) return ERROR_FILE_NOT_FOUND;
  auto it = s.classes_root.find(lower_text(sub_key ? sub_key : ""));
  if (it == s.classes_root.end()) return ERROR_FILE_NOT_FOUND;
  LONG needed = LONG(it->second.size() + 1);
  if (needed > *size) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(value, it->second.c_str(), size_t(needed));
  *size = needed;
  return ERROR_SUCCESS;
}
