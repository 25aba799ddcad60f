#include "base/name_rules.h"

namespace {

bool is_name_separator(char c) { return c == '/' || c == '\\'; }

char upper_case(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

bool is_superscript(char c) { return c == '\xB9' || c == '\xB2' || c == '\xB3'; }

// The device names, each ended by a NUL; an empty one ends the list. The first two stand
// for the ports, which take one digit or superscript 1, 2 or 3 more.
const char DEVICES[] = "COM\0LPT\0CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0CLOCK$\0";
const uint32_t PORTS_END = 8;  // "COM\0LPT\0"

// Windows answers a device name in every folder, in any case, with any extension and with
// trailing spaces: the stem ends at the first dot, less the spaces before it. Such a
// "file" always exists, and writing it feeds the device. A superscript digit counts as
// one byte in code page 1252 and as two in UTF-8 (C2 B9 and so on).
bool is_device_stem(const char* start, const char* stem_end) {
  uint32_t n = uint32_t(stem_end - start);
  bool port = false;
  if (n == 5 && start[3] == '\xC2' && is_superscript(start[4]))
    n = 3, port = true;
  else if (n == 4 && ((start[3] >= '0' && start[3] <= '9') || is_superscript(start[3])))
    n = 3, port = true;
  for (uint32_t at = 0; DEVICES[at];) {
    uint32_t length = 0;
    while (DEVICES[at + length]) ++length;
    bool same = length == n && port == (at < PORTS_END);
    for (uint32_t i = 0; same && i < n; ++i) same = upper_case(start[i]) == DEVICES[at + i];
    if (same) return true;
    at += length + 1;
  }
  return false;
}

// A colon names a drive or a stream; a component of dots and spaces only, with at least
// two dots, names a parent folder once Windows has dropped its trailing dots and spaces.
NameVerdict judge_component(const char* start, const char* end) {
  const char* stem_end = end;
  uint32_t dots = 0;
  bool dots_and_spaces = true;
  for (const char* p = end; p-- > start;) {
    if (*p == ':') return NAME_COLON;
    if (*p == '.') ++dots, stem_end = p;
    else if (*p != ' ') dots_and_spaces = false;
  }
  if (dots_and_spaces && dots >= 2) return NAME_OUTSIDE;
  while (stem_end > start && stem_end[-1] == ' ') --stem_end;
  return is_device_stem(start, stem_end) ? NAME_DEVICE : NAME_SAFE;
}

}  // namespace

NameVerdict judge_entry_name(const char* name, uint32_t length) {
  if (length == 0) return NAME_BROKEN;
  for (uint32_t i = 0; i < length; ++i)
    if (name[i] == '\0') return NAME_BROKEN;
  const char* p = name;
  const char* end = name + length;
  if (is_name_separator(*p)) ++p;                              // dropped by the join
  if (p < end && is_name_separator(*p)) return NAME_OUTSIDE;  // \\server or //: absolute
  for (const char* start = p;; ++p) {
    if (p == end || is_name_separator(*p)) {
      NameVerdict verdict = judge_component(start, p);
      if (verdict != NAME_SAFE || p == end) return verdict;
      start = p + 1;
    }
  }
}
