// One character of UTF-8 at a time, by one rule for the stub and the builder: strict
// decoding (shortest forms only, no surrogates, nothing above U+10FFFF, no sequence cut
// short) and the encoders back to UTF-8 and UTF-16. No Win32 calls, so the builder
// includes it too: a name the builder flags as UTF-8 is one the stub converts. The
// functions have internal linkage, as if written in each file that uses them.
#pragma once

#include <stdint.h>

enum : uint32_t {
  UTF8_INVALID = 0xFFFFFFFF,
  UNICODE_SURROGATE_FIRST = 0xD800,
  UNICODE_LOW_SURROGATE_FIRST = 0xDC00,
  UNICODE_SURROGATE_END = 0xE000,
  UNICODE_SUPPLEMENTARY_FIRST = 0x10000,
  UNICODE_LARGEST = 0x10FFFF,
};

// Decodes the character at *p and steps past it; UTF8_INVALID for anything but the
// shortest form of a Unicode scalar value. A NUL is never part of a sequence, so a
// truncated sequence at the end of a NUL-terminated text stops at the terminator.
static inline uint32_t utf8_decode(const uint8_t*& p, const uint8_t* end) {
  uint32_t lead = *p++;
  if (lead < 0x80) return lead;
  uint32_t extra, value, smallest;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, smallest = UNICODE_SUPPLEMENTARY_FIRST;
  } else {
    return UTF8_INVALID;  // a continuation byte or 0xF8..0xFF as a lead
  }
  if (uint32_t(end - p) < extra) return UTF8_INVALID;
  for (; extra; --extra, ++p) {
    if ((*p & 0xC0) != 0x80) return UTF8_INVALID;
    value = value << 6 | (*p & 0x3F);
  }
  bool surrogate = value >= UNICODE_SURROGATE_FIRST && value < UNICODE_SURROGATE_END;
  if (value < smallest || surrogate || value > UNICODE_LARGEST) return UTF8_INVALID;
  return value;
}

// Writes scalar value `value` as 1 to 4 bytes of UTF-8 at `out`; answers how many.
static inline uint32_t utf8_encode(uint32_t value, uint8_t* out) {
  uint32_t extra = value < 0x80 ? 0 : value < 0x800 ? 1 : value < UNICODE_SUPPLEMENTARY_FIRST ? 2 : 3;
  static const uint8_t LEADS[] = {0, 0xC0, 0xE0, 0xF0};
  out[0] = uint8_t(LEADS[extra] | (value >> (6 * extra)));
  for (uint32_t i = 1; i <= extra; ++i) out[i] = uint8_t(0x80 | ((value >> (6 * (extra - i))) & 0x3F));
  return extra + 1;
}

// Writes scalar value `value` as 1 or 2 UTF-16 units (a surrogate pair above U+FFFF) at
// `out`; answers how many.
static inline uint32_t utf16_encode(uint32_t value, uint16_t* out) {
  if (value < UNICODE_SUPPLEMENTARY_FIRST) {
    out[0] = uint16_t(value);
    return 1;
  }
  value -= UNICODE_SUPPLEMENTARY_FIRST;
  out[0] = uint16_t(UNICODE_SURROGATE_FIRST + (value >> 10));
  out[1] = uint16_t(UNICODE_LOW_SURROGATE_FIRST + (value & 0x3FF));
  return 2;
}
