// The folder test made before a run. A double-byte character whose lead or trail byte is
// a path separator would be split by the file system into two path components, so such
// a folder is refused rather than unpacked somewhere unexpected.
#include "extract/paths.h"
#include "ui/folders.h"

const char UNSUPPORTED_FOLDER_TEXT[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

bool has_unsupported_chars(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p;) {
    const char* next = CharNextA(p);
    if (next - p > 1 && (is_separator(p[0]) || is_separator(p[1]))) return true;
    if (next == p) break;
    p = next;
  }
  return false;
}
