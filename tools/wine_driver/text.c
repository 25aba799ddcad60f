/* Texts cross the driver in UTF-8: the script's, and those of the events. Windows are read
   and written through the wide calls, so a name in any language reaches the harness as
   the program shows it, whatever the ANSI code page. */
#include "driver.h"

void to_wide(const char* utf8, WCHAR* out, int capacity) {
  if (!MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, capacity)) out[0] = 0;
  out[capacity - 1] = 0;
}

/* By hand rather than WideCharToMultiByte, which writes nothing at all when the text does
   not fit: a long text is cut at a whole character, and a lone surrogate becomes U+FFFD. */
void to_utf8(const WCHAR* wide, char* out, int capacity) {
  int length = 0;
  for (const WCHAR* p = wide; *p; ++p) {
    unsigned long code = *p;
    if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (length + size >= capacity) break;
    if (size == 1) {
      out[length++] = (char)code;
      continue;
    }
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = size - 1; i > 0; --i) out[length + i] = (char)(0x80 | ((code >> (6 * (size - 1 - i))) & 0x3F));
    out[length] = (char)(lead[size] | (code >> (6 * (size - 1))));
    length += size;
  }
  out[length] = 0;
}
