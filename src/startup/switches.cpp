// What the command line sets: the mode, the options, the folder, and the message of a
// wrong command line or of /? (a box, or in silent mode the console and the log).
#include "startup/switches.h"

#include "base/app_state.h"
#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/silent_report.h"
#include "base/utf8.h"
#include "ui/password.h"

namespace {

CommandLine line;
// Paths in UTF-8, each of at most PATH_CAPACITY - 1 UTF-16 units.
char folder_text[FOLDER_TEXT_CAPACITY];
char log_text[FOLDER_TEXT_CAPACITY];
char start_folder[FOLDER_TEXT_CAPACITY];  // the current directory the program was started in
char run_text[RUN_TEXT_SIZE];

const char USAGE_TEXT[] =
    "Switches, each at most once, in any order, and at most one folder:\n"
    "/auto [FOLDER]: unzip without waiting for a click\n"
    "/noauto: wait for the Unzip click\n"
    "/silent [FOLDER]: no window; with /password:TEXT, /log:FILE\n"
    "/overwrite: replace existing files\n"
    "/test: check every file, write nothing\n"
    "-info: show the information text\n"
    "/? or /help: show this text";

// Indexed by ParseError.
const char* const REASONS[] = {
    "", "unknown switch", "switch given twice", "only one of /auto, /noauto and /silent",
    "second folder", "empty value", "misplaced quote", "too long", "only with /silent",
};

// The word in UTF-8, cut (marked "...") where a message has no room for more.
void append_word(char* text, uint32_t capacity, WordSpan word) {
  enum { SHOWN = 120 };
  WCHAR wide[SHOWN + 1];
  uint32_t n = word.length < uint32_t(SHOWN) ? word.length : uint32_t(SHOWN);
  byte_copy(wide, word.text, n * sizeof(WCHAR));
  wide[n] = 0;
  uint32_t at = text_length(text);
  wide_to_utf8(wide, text + at, capacity - at);
  if (n < word.length) wsprintfA(text + text_length(text), "...");
}

// A relative path taken from the folder the program was started in, and a path from the
// root on that folder's drive; a path with a drive or a server stays. False when the join
// does not fit.
bool from_start_folder(char* path) {
  bool rooted = path[0] == '\\' || path[0] == '/';
  if (!path[0] || path[1] == ':' || (rooted && (path[1] == '\\' || path[1] == '/'))) return true;
  char joined[2 * FOLDER_TEXT_CAPACITY];
  uint32_t n = text_length(start_folder);
  if (rooted) n = start_folder[1] == ':' ? 2 : 0;  // the start folder's drive
  if (n == 0) return true;
  byte_copy(joined, start_folder, n);
  if (!rooted && joined[n - 1] != '\\') joined[n++] = '\\';
  byte_copy(joined + n, path, text_length(path) + 1);
  if (utf16_length(joined) >= PATH_CAPACITY) return false;
  byte_copy(path, joined, text_length(joined) + 1);
  return true;
}

// A value in UTF-8, as every path is held (base/wide_path.h). The parser took at most
// PATH_CAPACITY - 1 units.
bool take_path(WordSpan word, char* dest) {
  WCHAR wide[PATH_CAPACITY];
  byte_copy(wide, word.text, word.length * sizeof(WCHAR));
  wide[word.length] = 0;
  wide_to_utf8(wide, dest, FOLDER_TEXT_CAPACITY);
  return word.length > 0 && from_start_folder(dest);
}

bool take_password(WordSpan word) {
  WCHAR typed[PASSWORD_FIELD_SIZE];
  byte_copy(typed, word.text, word.length * sizeof(WCHAR));
  typed[word.length] = 0;
  return keep_password(typed);
}

bool silent_by(SwitchMode mode) {
  return mode == MODE_SILENT || (mode == MODE_BUILT && (config_block.flags & CF_SILENT));
}

}  // namespace

void remember_start_folder() {
  WCHAR wide[PATH_CAPACITY];
  DWORD n = GetCurrentDirectoryW(PATH_CAPACITY, wide);
  if (n == 0 || n >= PATH_CAPACITY) wide[0] = 0;
  wide_to_utf8(wide, start_folder, FOLDER_TEXT_CAPACITY);
}

bool take_command_line(const WCHAR* tail) {
  parse_command_line(tail, config_block.flags, &line);
  app.silent = silent_by(line.mode);
  app.overwrite_switch = line.overwrite;
  app.test_only = line.test;
  // The log first, so that every later failure is written to it.
  if (line.log.text && !take_path(line.log, log_text) && !line.error) {
    line.error = PARSE_TOO_LONG;
    line.bad_word = line.log;
  }
  if (line.log.text) app.log_path = log_text;
  wsprintfA(app.message_buffer, "start: Vellox Self-Extractor " SFX_VERSION ", %d-bit stub, %s",
            int(sizeof(void*) * 8), app.self_path);
  log_event(app.message_buffer);
  if (line.folder.text && !line.error) {
    if (!take_path(line.folder, folder_text)) {
      line.error = PARSE_TOO_LONG;
      line.bad_word = line.folder;
    }
    app.switch_folder = folder_text;
  }
  if (line.run_arguments) {
    wide_to_utf8(line.run_arguments, run_text, RUN_TEXT_SIZE);
    app.run_arguments = run_text;
  }
  if (line.error || line.help) {
    char* text = app.message_buffer;
    text[0] = '\0';
    if (line.error) {
      wsprintfA(text, "Wrong command line: %s: ", REASONS[line.error]);
      append_word(text, MESSAGE_BUFFER_SIZE, line.bad_word);
      wsprintfA(text + text_length(text), "\n\n");
    }
    wsprintfA(text + text_length(text), "%s", USAGE_TEXT);
    exit_code = line.error ? EXIT_COMMAND_LINE : EXIT_OK;
    if (app.silent)
      report_text(text);
    else
      show_captioned_box(nullptr, text, APP_CAPTION, line.error ? MB_ICONERROR : MB_OK,
                         TEXT_UTF8);
    return false;
  }
  if (line.password.text && !take_password(line.password)) {
    exit_code = EXIT_NO_MEMORY;
    return false;
  }
  return true;
}

bool info_switch_given() { return line.info; }

void apply_mode_switches() {
  if (line.mode == MODE_AUTO) app.auto_mode = true;
  if (line.mode == MODE_NOAUTO) app.auto_mode = false;
  if (app.switch_folder) byte_copy(app.unzip_folder, app.switch_folder, FOLDER_TEXT_CAPACITY);
}
