// Entry names, texts and passwords in UTF-8: which are, how long they are for the stub's
// wide calls, and how to show one that is not. A name flagged with bit 11 is turned into
// UTF-16 by the stub, which refuses the archive at a flagged name that is not strict
// UTF-8; so the builder flags only names that pass this check.
#pragma once

#include <stdio.h>

#include <string>

#include "base/utf8_scalar.h"

inline bool is_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The length of the strict UTF-8 sequence at `p`, or 0 where none starts (the stub's own
// rule, base/utf8_scalar.h).
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const uint8_t* next = p;
  return utf8_decode(next, end) == UTF8_INVALID ? 0 : size_t(next - p);
}

inline bool is_utf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  for (size_t length; p < end; p += length)
    if (!(length = utf8_sequence(p, end))) return false;
  return true;
}

// Appends the scalar value `code` in UTF-8.
inline void append_utf8(std::string& out, uint32_t code) {
  uint8_t bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), utf8_encode(code, bytes));
}

// `text` in UTF-16; a byte that starts no UTF-8 character becomes U+FFFD (callers check
// the text first).
inline std::u16string to_utf16(const std::string& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  std::u16string out;
  while (p < end) {
    const uint8_t* start = p;
    uint32_t code = utf8_decode(p, end);
    if (code == UTF8_INVALID) code = 0xFFFD, p = start + 1;
    uint16_t units[2];
    for (uint32_t i = 0, n = utf16_encode(code, units); i < n; ++i) out.push_back(char16_t(units[i]));
  }
  return out;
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
