/*
 * Converts text between strict UTF-8, UTF-16 and the ANSI code page. Every UTF-8 character is read
 * through utf8_decode, so the stub and the builder reject the same sequences. Going to UTF-16 is
 * all or nothing, and a failure leaves `dest` empty. Going to UTF-8 keeps whatever fits, cut at a
 * character boundary.
 */
#include "base/utf8.h"

#include "base/utf8_scalar.h"

namespace {

enum : uint32_t {
  SURROGATE_FIRST = 0xD800,
  LOW_SURROGATE_FIRST = 0xDC00,
  SURROGATE_END = 0xE000,
  SUPPLEMENTARY_FIRST = 0x10000,
  REPLACEMENT = 0xFFFD,
};

// The bound handed to utf8_decode is the terminator, so a sequence cut short at the end of the
// text fails there and is not read past the NUL.
const uint8_t* text_end(const char* text) {
  const char* end = text;
  while (*end) ++end;
  return reinterpret_cast<const uint8_t*>(end);
}

}  // namespace

bool utf8_is_valid(const char* text, uint32_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  while (p < end)
    if (utf8_decode(p, end) == UTF8_INVALID) return false;
  return true;
}

uint32_t utf16_length(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = text_end(text);
  uint32_t units = 0;
  while (p < end) units += utf8_decode(p, end) >= SUPPLEMENTARY_FIRST ? 2 : 1;
  return units;
}

bool utf8_to_wide(const char* text, WCHAR* dest, uint32_t capacity) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = text_end(text);
  uint32_t n = 0;
  while (p < end) {
    uint32_t value = utf8_decode(p, end);
    uint32_t units = value >= SUPPLEMENTARY_FIRST ? 2 : 1;
    // The test keeps one unit free for the NUL. With capacity 3, "ab" fits, but "abc" fails at its
    // third character, since 2 + 1 >= 3.
    if (value == UTF8_INVALID || n + units >= capacity) {
      dest[0] = 0;
      return false;
    }
    if (units == 2) {
      // Worked example: U+1F600 less 0x10000 gives 0xF600. Its top ten bits, 0x3D, make D83D, and
      // its low ten bits, 0x200, make DE00.
      value -= SUPPLEMENTARY_FIRST;
      dest[n++] = WCHAR(SURROGATE_FIRST + (value >> 10));
      value = LOW_SURROGATE_FIRST + (value & 0x3FF);
    }
    dest[n++] = WCHAR(value);
  }
  dest[n] = 0;
  return true;
}

bool wide_to_utf8(const WCHAR* text, char* dest, uint32_t capacity) {
  uint32_t n = 0;
  for (; *text; ++text) {
    uint32_t value = uint16_t(*text);
    if (value >= SURROGATE_FIRST && value < SURROGATE_END) {
      uint32_t low = uint16_t(text[1]);
      // Only a high surrogate followed by a low one is joined. Reading text[1] stays inside the
      // text, because the NUL there is not a low surrogate.
      bool pair = value < LOW_SURROGATE_FIRST && low >= LOW_SURROGATE_FIRST && low < SURROGATE_END;
      if (pair) {
        value = SUPPLEMENTARY_FIRST + ((value - SURROGATE_FIRST) << 10) + (low - LOW_SURROGATE_FIRST);
        ++text;
      } else {
        value = REPLACEMENT;
      }
    }
    uint32_t extra = value < 0x80 ? 0 : value < 0x800 ? 1 : value < SUPPLEMENTARY_FIRST ? 2 : 3;
    // The +1 keeps room for the NUL. When it breaks, *text is still nonzero, so the call answers
    // false with only whole characters written.
    if (n + extra + 1 >= capacity) break;
    if (extra == 0) {
      dest[n++] = char(value);
      continue;
    }
    static const uint8_t LEADS[] = {0, 0xC0, 0xE0, 0xF0};
    // Worked example: U+00E9 has one extra byte, giving C0|03 = C3, then 80|29 = A9.
    dest[n++] = char(LEADS[extra] | (value >> (6 * extra)));
    for (uint32_t shift = 6 * extra; shift; ) {
      shift -= 6;
      dest[n++] = char(0x80 | ((value >> shift) & 0x3F));
    }
  }
  dest[n] = '\0';
  return *text == 0;
}

bool ansi_to_utf8(const char* text, char* dest, uint32_t capacity) {
  enum { UNITS = 1024 };  // a code page never needs more units than bytes
  WCHAR wide[UNITS];
  // The text is copied to `wide` before anything is written to `dest`, which is why `dest` may be
  // `text`.
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, UNITS)) wide[0] = 0;
  return wide_to_utf8(wide, dest, capacity);
}
