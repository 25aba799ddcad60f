// The command line: the program name split off, and the strict reading of the rest.
#include "startup/command_line.h"

#include "base/config_block.h"
#include "base/limits.h"

const WCHAR* command_tail_of(const WCHAR* line) {
  if (!line[0]) return line;
  WCHAR delimiter = line[0] == '"' ? '"' : ' ';
  const WCHAR* p = line + 1;  // the first character always belongs to the name
  while (*p && *p != delimiter) ++p;
  if (*p) ++p;
  return p;
}

namespace {

enum SwitchId : uint8_t {
  SW_AUTO, SW_NOAUTO, SW_SILENT, SW_OVERWRITE, SW_INFO, SW_HELP, SW_QUESTION, SW_TEST,
  SW_PASSWORD, SW_LOG, SWITCH_COUNT
};

// Lower-case names; a value switch ends in ':'.
const char* const SWITCH_NAMES[SWITCH_COUNT] = {
    "auto", "noauto", "silent", "overwrite", "info", "help", "?", "test", "password:", "log:",
};

bool is_blank(WCHAR c) { return c == ' ' || c == '\t'; }
bool is_letter(WCHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ends_word(WCHAR c) { return c == 0 || is_blank(c); }

WCHAR lower(WCHAR c) { return c >= 'A' && c <= 'Z' ? WCHAR(c + ('a' - 'A')) : c; }

const WCHAR* word_end(const WCHAR* p) {
  while (!ends_word(*p)) ++p;
  return p;
}

// The switch whose name the word (after its '/' or '-') starts with, in one case
// throughout, followed by the end of the word or, for a value switch, its ':'; else -1.
int switch_id(const WCHAR* name) {
  for (int id = 0; id < SWITCH_COUNT; ++id) {
    const char* s = SWITCH_NAMES[id];
    const WCHAR* p = name;
    bool upper = false, lower_seen = false;
    for (; *s && lower(*p) == WCHAR(*s); ++s, ++p) {
      if (*p >= 'A' && *p <= 'Z') upper = true;
      if (*p >= 'a' && *p <= 'z') lower_seen = true;
    }
    if (*s || (upper && lower_seen)) continue;
    if (s[-1] == ':' || ends_word(*p)) return id;
  }
  return -1;
}

bool holds_separator(const WCHAR* p, const WCHAR* end) {
  for (; p < end; ++p)
    if (*p == '/' || *p == '\\') return true;
  return false;
}

// A switch name in any case followed by more text: /silentC:\x, /auto/x.
bool starts_with_switch_name(const WCHAR* name) {
  for (const char* s : SWITCH_NAMES) {
    const WCHAR* p = name;
    while (*s && *s != ':' && lower(*p) == WCHAR(*s)) ++s, ++p;
    if (!*s || *s == ':') return true;
  }
  return false;
}

struct Reader {
  CommandLine* out;
  const WCHAR* word;  // start of the word being read
  const WCHAR* silent_option;  // the first /password: or /log: word, or null
  bool seen[SWITCH_COUNT];
};

// Keeps the first error; reading goes on, so that a /silent behind it still keeps every
// window away.
bool fail(Reader& r, ParseError error) {
  if (r.out->error != PARSE_OK) return false;
  r.out->error = error;
  r.out->bad_word = {r.word, uint32_t(word_end(r.word) - r.word)};
  return false;
}

// A value (a folder, or what follows a switch's ':'), whole or in quotes that close at
// its end. Answers where the next word may start, or null after an error.
const WCHAR* read_value(Reader& r, const WCHAR* p, WordSpan* value, uint32_t limit) {
  const WCHAR* start = p;
  const WCHAR* end;
  const WCHAR* next;
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') ++p;
    if (!*p || !ends_word(p[1])) return fail(r, PARSE_QUOTES), nullptr;
    end = p;
    next = p + 1;
  } else {
    end = next = word_end(p);
    for (const WCHAR* q = start; q < end; ++q)
      if (*q == '"') return fail(r, PARSE_QUOTES), nullptr;
  }
  const WCHAR* q = start;
  while (q < end && is_blank(*q)) ++q;
  if (q == end) return fail(r, PARSE_EMPTY), nullptr;
  if (uint32_t(end - start) > limit) return fail(r, PARSE_TOO_LONG), nullptr;
  *value = {start, uint32_t(end - start)};
  return next;
}

bool set_mode(Reader& r, SwitchMode mode) {
  if (r.out->mode != MODE_BUILT) return fail(r, PARSE_MODES);
  r.out->mode = mode;
  return true;
}

// One switch word; answers where the next word may start, or null after an error.
const WCHAR* read_switch(Reader& r, int id) {
  if (r.seen[id]) return fail(r, PARSE_TWICE), nullptr;
  r.seen[id] = true;
  const WCHAR* after = r.word + 1;
  while (*after != ':' && !ends_word(*after)) ++after;
  CommandLine* out = r.out;
  bool ok = true;
  switch (id) {
    case SW_AUTO: ok = set_mode(r, MODE_AUTO); break;
    case SW_NOAUTO: ok = set_mode(r, MODE_NOAUTO); break;
    case SW_SILENT: ok = set_mode(r, MODE_SILENT); break;
    case SW_OVERWRITE: out->overwrite = true; break;
    case SW_INFO: out->info = true; break;
    case SW_TEST: out->test = true; break;
    case SW_HELP:
    case SW_QUESTION:
      if (out->help) return fail(r, PARSE_TWICE), nullptr;
      out->help = true;
      break;
    case SW_PASSWORD:
    case SW_LOG:
      if (!r.silent_option) r.silent_option = r.word;
      return id == SW_LOG ? read_value(r, after + 1, &out->log, PATH_CAPACITY - 1)
                          : read_value(r, after + 1, &out->password, PASSWORD_VALUE_LIMIT);
  }
  return ok ? after : nullptr;
}

// One word at `r.word`; answers where the next may start, or null when reading ends.
const WCHAR* read_word(Reader& r, uint32_t config_flags) {
  const WCHAR* w = r.word;
  const WCHAR* end = word_end(w);
  if ((config_flags & CF_RUN) && w[0] == '-' && w[1] == '-' && end == w + 2) {
    const WCHAR* rest = end;
    while (is_blank(*rest)) ++rest;
    if (*rest) r.out->run_arguments = rest;
    return nullptr;
  }
  if (w[0] == '/' || w[0] == '-') {
    int id = is_letter(w[1]) || w[1] == '?' ? switch_id(w + 1) : -1;
    if (id >= 0) return read_switch(r, id);
    // A rooted or relative folder written with slashes: no switch holds one.
    bool named = (is_letter(w[1]) && !starts_with_switch_name(w + 1)) || w[1] == '.';
    if (!named || !holds_separator(w + 1, end)) return fail(r, PARSE_UNKNOWN), nullptr;
  }
  if (r.out->folder.text) return fail(r, PARSE_SECOND_FOLDER), nullptr;
  return read_value(r, w, &r.out->folder, PATH_CAPACITY - 1);
}

// Silent mode's options need silent mode, by the switch or by the builder's flag.
void check_silent_options(Reader& r, uint32_t config_flags) {
  SwitchMode mode = r.out->mode;
  bool silent = mode == MODE_SILENT || (mode == MODE_BUILT && (config_flags & CF_SILENT));
  if (silent || !r.silent_option) return;
  r.word = r.silent_option;
  fail(r, PARSE_SILENT_ONLY);
}

}  // namespace

void parse_command_line(const WCHAR* tail, uint32_t config_flags, CommandLine* out) {
  *out = CommandLine{};
  Reader r{out, tail, nullptr, {}};
  const WCHAR* p = tail;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    r.word = p;
    if (word_end(p) - tail > COMMAND_LINE_LIMIT) {
      fail(r, PARSE_TOO_LONG);
      return;
    }
    const WCHAR* next = read_word(r, config_flags);
    if (next && !ends_word(*next)) fail(r, PARSE_UNKNOWN);  // a switch with more glued to it
    if (!next && !out->error) break;  // "--": the rest belongs to the program
    p = next && ends_word(*next) ? next : word_end(r.word);
  }
  if (out->error == PARSE_OK) check_silent_options(r, config_flags);
}
