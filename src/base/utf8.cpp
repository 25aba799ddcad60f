#include "base/utf8.h"

namespace {

enum : uint32_t {
  SURROGATE_FIRST = 0xD800,
  LOW_SURROGATE_FIRST = 0xDC00,
  SURROGATE_END = 0xE000,
  LARGEST_CODE_POINT = 0x10FFFF,
  SUPPLEMENTARY_FIRST = 0x10000,
  REPLACEMENT = 0xFFFD,
  INVALID = 0xFFFFFFFF,
};

// Decodes the character at *p and steps past it; INVALID for anything but the shortest
// form of a Unicode scalar value. A NUL is never part of a sequence, so a truncated
// sequence at the end of a text stops at the terminator.
uint32_t decode(const uint8_t*& p, const uint8_t* end) {
  uint32_t lead = *p++;
  if (lead < 0x80) return lead;
  uint32_t extra, value, smallest;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, smallest = SUPPLEMENTARY_FIRST;
  } else {
    return INVALID;  // a continuation byte or 0xF8..0xFF as a lead
  }
  if (uint32_t(end - p) < extra) return INVALID;
  for (; extra; --extra, ++p) {
    if ((*p & 0xC0) != 0x80) return INVALID;
    value = value << 6 | (*p & 0x3F);
  }
  bool surrogate = value >= SURROGATE_FIRST && value < SURROGATE_END;
  if (value < smallest || surrogate || value > LARGEST_CODE_POINT) return INVALID;
  return value;
}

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
    if (decode(p, end) == INVALID) return false;
  return true;
}

uint32_t utf16_length(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = text_end(text);
  uint32_t units = 0;
  while (p < end) units += decode(p, end) >= SUPPLEMENTARY_FIRST ? 2 : 1;
  return units;
}

bool utf8_to_wide(const char* text, WCHAR* dest, uint32_t capacity) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = text_end(text);
  uint32_t n = 0;
  while (p < end) {
    uint32_t value = decode(p, end);
    uint32_t units = value >= SUPPLEMENTARY_FIRST ? 2 : 1;
    if (value == INVALID || n + units >= capacity) {
      dest[0] = 0;
      return false;
    }
    if (units == 2) {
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
      bool pair = value < LOW_SURROGATE_FIRST && low >= LOW_SURROGATE_FIRST && low < SURROGATE_END;
      if (pair) {
        value = SUPPLEMENTARY_FIRST + ((value - SURROGATE_FIRST) << 10) + (low - LOW_SURROGATE_FIRST);
        ++text;
      } else {
        value = REPLACEMENT;
      }
    }
    uint32_t extra = value < 0x80 ? 0 : value < 0x800 ? 1 : value < SUPPLEMENTARY_FIRST ? 2 : 3;
    if (n + extra + 1 >= capacity) break;
    if (extra == 0) {
      dest[n++] = char(value);
      continue;
    }
    static const uint8_t LEADS[] = {0, 0xC0, 0xE0, 0xF0};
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
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, UNITS)) wide[0] = 0;
  return wide_to_utf8(wide, dest, capacity);
}
