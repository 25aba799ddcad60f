// Host stand-ins for the text calls: wsprintfA, character boundaries, code-page
// conversions (the host's ANSI code page is Latin-1).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/host_state.h"

using namespace host;

// The formatter of wsprintfA for the directives the program uses: %d %u %x %s %c %%,
// with flag '0', a width and the 'l' size (32 bits, as on Win32). Output stops at 1024
// bytes, as wsprintfA's does.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string r;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      r += *f;
      continue;
    }
    ++f;
    bool zero = false;
    if (*f == '0') zero = true, ++f;
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'l') ++f;
    char directive[16], buf[64];
    switch (*f) {
      case 'd':
      case 'i':
        snprintf(directive, sizeof directive, "%%%s%dd", zero ? "0" : "", width);
        snprintf(buf, sizeof buf, directive, va_arg(ap, int));
        r += buf;
        break;
      case 'u':
      case 'x':
      case 'X':
        snprintf(directive, sizeof directive, "%%%s%d%c", zero ? "0" : "", width, *f);
        snprintf(buf, sizeof buf, directive, va_arg(ap, unsigned));
        r += buf;
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        std::string v = s ? s : "(null)";
        if (int(v.size()) < width) r.append(width - v.size(), ' ');
        r += v;
        break;
      }
      case 'c':
        r += char(va_arg(ap, int));
        break;
      case '%':
        r += '%';
        break;
      case '\0':
        --f;
        break;
      default:
        r += *f;
    }
  }
  va_end(ap);
  if (r.size() > 1023) r.resize(1023);
  memcpy(out, r.c_str(), r.size() + 1);
  return int(r.size());
}

// The host stands in for a Western OEM/ANSI pair that agree on ASCII; other bytes pass.
BOOL OemToCharBuffA(LPCSTR source, LPSTR dest, DWORD length) {
  memmove(dest, source, length);
  return TRUE;
}

// Character boundaries: single bytes, except Shift-JIS lead bytes on code page 932.
LPSTR CharNextA(LPCSTR text) {
  if (!*text) return const_cast<LPSTR>(text);
  unsigned char c = static_cast<unsigned char>(*text);
  bool lead = state().acp == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
  if (lead && text[1]) return const_cast<LPSTR>(text + 2);
  return const_cast<LPSTR>(text + 1);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
  if (length < 0) length = int(strlen(text)) + 1;
  if (length > capacity) return 0;
  for (int i = 0; i < length; ++i) out[i] = WCHAR(static_cast<unsigned char>(text[i]));
  return length;
}

// The host's ANSI code page is Latin-1: what it cannot hold becomes '?', one for each
// character (a surrogate pair is one).
int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int length, LPSTR out, int capacity, LPCSTR,
                        BOOL* used_default) {
  std::string ansi;
  bool defaulted = false;
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
    ++length;
  }
  for (int i = 0; i < length; ++i) {
    WCHAR c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      ++i;
    defaulted |= c > 0xFF;
    ansi += c > 0xFF ? '?' : char(c);
  }
  if (used_default) *used_default = defaulted;
  if (int(ansi.size()) > capacity) return 0;
  memcpy(out, ansi.data(), ansi.size());
  return int(ansi.size());
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  for (;; ++a, ++b) {
    int x = upper(*a), y = upper(*b);
    if (x != y || !x) return x - y;
  }
}
