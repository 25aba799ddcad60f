// The folder test made before a run. Folders are UTF-8 and reach the system in the wide
// form, so no character is split into path components; what is refused is what names no
// folder: a control character, and a lone surrogate (a wide text's broken pair, which
// came through the conversion as U+FFFD).
#include "extract/paths.h"
#include "ui/folders.h"

bool has_unsupported_chars(const char* text) {
  if (!text) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20) return true;
    if (p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD) return true;  // U+FFFD
  }
  return false;
}
