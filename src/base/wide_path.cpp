// Paths in the wide form: see wide_path.h.
#include "base/wide_path.h"

#include "base/bytes.h"
#include "base/utf8.h"

namespace {

// The seven units of the UNC prefix. A drive path takes only the first four.
const WCHAR LONG_PREFIX[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C'};

uint32_t units(const WCHAR* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

WidePath::WidePath(const char* path, bool long_form) {
  // The converted path starts LONG_PREFIX_ROOM units into `text`, so a prefix can be written in
  // front of it without moving it.
  WCHAR* plain = text + LONG_PREFIX_ROOM;
  name = plain;
  utf8_to_wide(path, plain, WIDE_PATH_CAPACITY - LONG_PREFIX_ROOM);
  // A short path without long_form keeps its forward slashes, since only the prefixed form fails
  // to translate them.
  if (!long_form && units(plain) < LONG_PATH_START) return;
  for (WCHAR* p = plain; *p; ++p)
    if (*p == '/') *p = '\\';
  if (plain[1] == ':' && plain[2] == '\\') {
    name = plain - 4;  // "\\?\C:\..."
    byte_copy(name, LONG_PREFIX, 4 * sizeof(WCHAR));
  } else if (plain[0] == '\\' && plain[1] == '\\' && plain[2] != '?' && plain[2] != '.') {
    // The seven units end on plain[0]: "\\server" has its first '\' overwritten by 'C', which
    // gives "\\?\UNC\server".
    name = plain - LONG_PREFIX_ROOM;  // "\\?\UNC\server\share\..."
    byte_copy(name, LONG_PREFIX, sizeof LONG_PREFIX);
  }
}

HFILE open_for_reading(const char* path, bool share_write) {
  DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
  HANDLE file = CreateFileW(WidePath(path).name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : HFILE(INT_PTR(file));
}
