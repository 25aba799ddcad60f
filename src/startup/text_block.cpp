// The builder's text block (default folder, start-up message, title, information text)
// and the command-line switches: "-info", AUTO, NOAUTO and SILENT with its options.
#include "startup/text_block.h"
#include "base/bytes.h"

#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"

// Copies the NUL-terminated text at `p` into `dest` (capacity bytes with the
// terminator); a text that does not fit makes the block unusable.
static const char* take_text(const char* p, const char* end, char* dest, uint32_t capacity) {
  uint32_t n = 0;
  while (p + n < end && p[n]) ++n;
  if (p + n >= end) fail_header_corrupt();  // no terminator inside the block
  if (dest) {
    if (n >= capacity) fail_header_corrupt();
    byte_copy(dest, p, n);
    dest[n] = '\0';
  }
  return p + n + 1;
}

// %NAME% in the builder's default folder, expanded as Windows expands it: an unknown name
// stays as written. A result longer than the field holds leaves the folder as written,
// so the run then names the folder it could not make.
static void expand_folder() {
  char expanded[PATH_CAPACITY];
  DWORD size = ExpandEnvironmentStringsA(app.unzip_folder, expanded, PATH_CAPACITY);
  if (size != 0 && size <= PATH_CAPACITY) byte_copy(app.unzip_folder, expanded, size);
}

void read_text_block() {
  if (config_block.text_block_offset == 0) return;
  // Blocks that break the format (too long, inverted offsets, texts over their limits,
  // missing terminators) are refused like any other damage to the stub part.
  if (config_block.text_block_offset > config_block.archive_start) fail_header_corrupt();
  uint32_t length = config_block.archive_start - config_block.text_block_offset;
  bool run = (config_block.flags & CF_RUN) != 0;
  if (length > TEXT_BLOCK_CAPACITY + (run ? RUN_TEXT_SIZE : 0)) fail_header_corrupt();
  if (span.spanned && !span.split) request_disk(1, true);
  char block[TEXT_BLOCK_CAPACITY + RUN_TEXT_SIZE];
  if (!seek_to(archive_handle, config_block.text_block_offset)) fail_header_corrupt();
  if (_lread(archive_handle, block, length) != length) fail_header_corrupt();

  const char* end = block + length;
  const char* p = take_text(block, end, app.unzip_folder, PATH_CAPACITY);
  if (config_block.flags & CF_EXPAND_FOLDER) expand_folder();
  p = take_text(p, end, nullptr, 0);
  char message[STARTUP_MESSAGE_SIZE];
  p = take_text(p, end, message, STARTUP_MESSAGE_SIZE);
  if (message[0]) {
    app.startup_message = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE));
    if (app.startup_message) byte_copy(app.startup_message, message, text_length(message) + 1);
  }
  bool title = (config_block.flags & CF_CUSTOM_TITLE) != 0;
  p = take_text(p, end, title ? app.custom_title : nullptr, CUSTOM_TITLE_SIZE);
  p = take_text(p, end, app.info_text, INFO_TEXT_SIZE);
  if (run) take_text(p, end, app.run_command, RUN_TEXT_SIZE);
}

// " -- " ends the self-extractor's own command line; the rest goes to the program run.
void take_run_arguments(char* tail) {
  if (!(config_block.flags & CF_RUN)) return;
  for (char* p = tail; *p; ++p) {
    if ((p != tail && p[-1] != ' ') || p[0] != '-' || p[1] != '-' || (p[2] && p[2] != ' '))
      continue;
    *p = '\0';
    for (char* q = p; q > tail && q[-1] == ' ';) *--q = '\0';
    p += 2;
    while (*p == ' ') ++p;
    if (*p) app.run_arguments = p;
    return;
  }
}

static const char INFO_SWITCH[] = "-info";

// A word of its own: a folder such as C:\sys-info is a folder, not the switch.
bool has_info_switch(const char* tail) {
  for (const char* p = tail; *p; ++p) {
    if (p != tail && p[-1] != ' ') continue;
    uint32_t i = 0;
    while (INFO_SWITCH[i] && p[i] == INFO_SWITCH[i]) ++i;
    if (!INFO_SWITCH[i] && (p[i] == '\0' || p[i] == ' ')) return true;
  }
  return false;
}

// True when `text` starts with all of `word`; stops at the first difference, so it
// never reads past the end of a shorter text.
static bool starts_with(const char* text, const char* word) {
  while (*word && *text == *word) ++text, ++word;
  return *word == '\0';
}

static char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

// After `word` (upper case) when `text` starts with it in any case, else null. A word that
// ends in ':' takes a value; any other must stand alone.
static char* after_word(char* text, const char* word) {
  while (*word && upper_ascii(*text) == *word) ++text, ++word;
  if (*word) return nullptr;
  return text[-1] == ':' || *text == '\0' || *text == ' ' ? text : nullptr;
}

// The first switch: what follows the first '-' or '/', or null.
static char* first_switch(char* tail) {
  while (*tail && *tail != '-' && *tail != '/') ++tail;
  return *tail ? tail + 1 : nullptr;
}

// The options that may follow SILENT: /password:TEXT, /log:FILE, /overwrite. A value in
// double quotes may hold spaces. Each value is cut off in place.
static char* take_value(char* p, char** value) {
  char end = ' ';
  if (*p == '"') end = '"', ++p;
  *value = p;
  while (*p && *p != end) ++p;
  if (*p) *p++ = '\0';
  return p;
}

static char* take_silent_option(char* p) {
  if (*p != '-' && *p != '/') return nullptr;
  char* after;
  if ((after = after_word(p + 1, "PASSWORD:"))) return take_value(after, &app.password);
  if ((after = after_word(p + 1, "LOG:"))) return take_value(after, &app.log_path);
  if ((after = after_word(p + 1, "OVERWRITE"))) app.overwrite_switch = true;
  return after;
}

static const char SILENT_SWITCH[] = "SILENT";

void read_silent_switches(char* tail) {
  app.silent = (config_block.flags & CF_SILENT) != 0;
  char* word = first_switch(tail);
  if (!word) return;
  char* p = after_word(word, SILENT_SWITCH);
  if (p) {
    app.silent = true;
  } else {
    // Silent by the builder's flag: the options may come first. Anything else (AUTO,
    // NOAUTO) is left to parse_switches.
    if (!app.silent || !(p = take_silent_option(word - 1))) return;
  }
  app.switches_taken = true;
  for (;;) {
    while (*p == ' ') ++p;
    char* next = take_silent_option(p);
    if (!next) break;
    p = next;
  }
  if (*p) app.switch_folder = p;
}

// A folder after AUTO or the silent switches. One longer than the field holds is cut to
// fit.
static void take_folder(char* p) {
  while (*p == ' ') ++p;
  if (!*p) return;
  bool quoted = *p == '"';
  if (quoted) ++p;
  uint32_t i = 0;
  while (p[i] && i < PATH_CAPACITY - 1) app.unzip_folder[i] = p[i], ++i;
  app.unzip_folder[i] = '\0';
  if (quoted)
    for (char* q = app.unzip_folder; *q; ++q)
      if (*q == '"') {
        *q = '\0';
        break;
      }
}

void parse_switches(char* tail) {
  if (app.switches_taken) {
    if (app.switch_folder) take_folder(app.switch_folder);
    return;
  }
  const char* automatic = message_text(MSG_AUTO);
  const char* manual = message_text(MSG_NOAUTO);
  uint32_t a = text_length(automatic), n = text_length(manual);
  uint32_t shortest = a < n ? a : n;

  char* p = tail;
  while (*p && *p != '-' && *p != '/') ++p;
  if (!*p) return;
  ++p;
  if (text_length(p) < shortest) return;
  for (char* q = p; *q && *q != ' '; ++q) *q = char(*q & ~0x20);
  // AUTO and NOAUTO keep their meaning in a self-extractor built silent.
  if (starts_with(p, manual)) {
    app.auto_mode = app.silent = false;
    return;
  }
  if (!starts_with(p, automatic)) return;
  app.auto_mode = true;
  app.silent = false;
  take_folder(p + a);
}
