#include "base/name_rules.h"

namespace {

bool is_name_separator(char c) { return c == '/' || c == '\\'; }

char upper_case(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

bool same_letters(const char* text, const char* upper, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (upper_case(text[i]) != upper[i]) return false;
  return true;
}

// A component made of dots and spaces only, with at least two dots, names a parent folder
// once Windows has dropped the trailing dots and spaces of the component.
bool is_parent_component(const char* start, const char* end) {
  int dots = 0;
  for (const char* p = start; p < end; ++p) {
    if (*p == '.')
      ++dots;
    else if (*p != ' ')
      return false;
  }
  return dots >= 2;
}

// A port number Windows accepts after COM or LPT: a digit, or a superscript 1, 2 or 3 as
// one byte in code page 1252 or as two in UTF-8. Answers the bytes it takes, or 0.
uint32_t port_digit_length(const char* p, uint32_t room) {
  auto superscript = [](char c) { return c == '\xB9' || c == '\xB2' || c == '\xB3'; };
  if (room >= 1 && ((*p >= '0' && *p <= '9') || superscript(*p))) return 1;
  if (room >= 2 && p[0] == '\xC2' && superscript(p[1])) return 2;
  return 0;
}

// The device names, each ended by a NUL; an empty one ends the list.
const char DEVICES[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0CLOCK$\0";

// Windows answers a device name in every folder, in any case, with any extension and with
// trailing spaces: the stem ends at the first dot or colon, less the spaces before it.
// Such a "file" always exists, and writing it feeds the device.
bool is_device_component(const char* start, const char* end) {
  const char* stem_end = start;
  while (stem_end < end && *stem_end != '.' && *stem_end != ':') ++stem_end;
  while (stem_end > start && stem_end[-1] == ' ') --stem_end;
  uint32_t n = uint32_t(stem_end - start);
  if (n >= 4 && (same_letters(start, "COM", 3) || same_letters(start, "LPT", 3)) &&
      port_digit_length(start + 3, n - 3) == n - 3)
    return true;
  for (const char* device = DEVICES; *device;) {
    uint32_t length = 0;
    while (device[length]) ++length;
    if (length == n && same_letters(start, device, n)) return true;
    device += length + 1;
  }
  return false;
}

NameVerdict judge_component(const char* start, const char* end) {
  for (const char* p = start; p < end; ++p)
    if (*p == ':') return NAME_COLON;
  if (is_parent_component(start, end)) return NAME_OUTSIDE;
  if (is_device_component(start, end)) return NAME_DEVICE;
  return NAME_SAFE;
}

}  // namespace

NameVerdict judge_entry_name(const char* name, uint32_t length) {
  if (length == 0) return NAME_BROKEN;
  for (uint32_t i = 0; i < length; ++i)
    if (name[i] == '\0') return NAME_BROKEN;
  const char* p = name;
  const char* end = name + length;
  if (is_name_separator(*p)) ++p;                       // dropped by the join
  if (p < end && is_name_separator(*p)) return NAME_OUTSIDE;  // \\server or //: absolute
  for (const char* start = p;; ++p) {
    if (p == end || is_name_separator(*p)) {
      NameVerdict verdict = judge_component(start, p);
      if (verdict != NAME_SAFE || p == end) return verdict;
      start = p + 1;
    }
  }
}
