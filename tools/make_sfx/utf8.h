// Entry names, texts and passwords in UTF-8: which are, how long they are for the stub's
// wide calls, and how to show one that is not. A name flagged with bit 11 is turned into
// UTF-16 by the stub, which refuses the archive at a flagged name that is not strict
// UTF-8; so the builder flags only names that pass this check.
#pragma once

#include <stdio.h>

#include <string>

inline bool is_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The length of the strict UTF-8 sequence at `p`, or 0 where none starts: shortest forms
// only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char lead = *p;
  if (lead < 0x80) return 1;
  size_t more;
  unsigned long code, lowest;
  if (lead >= 0xC2 && lead <= 0xDF) more = 1, code = lead & 0x1F, lowest = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) more = 2, code = lead & 0x0F, lowest = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) more = 3, code = lead & 0x07, lowest = 0x10000;
  else return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  if (size_t(end - p) <= more) return 0;
  for (size_t i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return more + 1;
}

inline bool is_utf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  for (size_t length; p < end; p += length)
    if (!(length = utf8_sequence(p, end))) return false;
  return true;
}

// UTF-16 units of strict UTF-8 `text` (a character above U+FFFF takes two): what a wide
// Win32 field counts.
inline size_t utf16_units(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  return units;
}

// The name as a message can show it: every byte that is not part of a UTF-8 character as
// \xNN, so the terminal shows the rest as it is and the culprit can be found.
inline std::string escaped_name(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  std::string shown;
  while (p < end) {
    size_t length = utf8_sequence(p, end);
    if (length) {
      shown.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", *p++);
      shown += hex;
    }
  }
  return shown;
}
