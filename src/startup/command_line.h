// The self-extractor's command line, read strictly: the switches below in any order, each
// once, and at most one folder. Anything else is a wrong command line (exit code 10) that
// names the word, before anything is written. Words are split at spaces and tabs; a word
// or a switch's value may be quoted whole ("C:\My Files", /log:"C:\a b\x.log").
//
// A word starting with '/' or '-' is a switch: a name in lower or in upper case, then, for
// /password: and /log:, a value. A word that starts so but holds a further '/' or '\' and
// no switch name (/data/out, -x\y) is a folder.
#pragma once

#include "platform/platform.h"

enum SwitchMode : uint8_t { MODE_BUILT = 0, MODE_AUTO, MODE_NOAUTO, MODE_SILENT };

enum ParseError : uint8_t {
  PARSE_OK = 0,
  PARSE_UNKNOWN,        // not a switch of the list, or in odd case, or glued to more text
  PARSE_TWICE,          // a switch given a second time
  PARSE_MODES,          // /auto, /noauto and /silent exclude each other
  PARSE_SECOND_FOLDER,  // a folder was already given
  PARSE_EMPTY,          // an empty value, or a folder of nothing but spaces
  PARSE_QUOTES,         // a quote that does not enclose a whole word or value
  PARSE_TOO_LONG,       // a value over its field, or a line over COMMAND_LINE_LIMIT
  PARSE_SILENT_ONLY,    // /password: or /log: without silent mode
};

enum {
  COMMAND_LINE_LIMIT = 32767,  // the most Windows passes to a program
  PASSWORD_VALUE_LIMIT = 254,  // UTF-16 units: as many as the password prompt takes
};

struct WordSpan {
  const WCHAR* text;  // null: none
  uint32_t length;
};

struct CommandLine {
  ParseError error;
  WordSpan bad_word;      // the word the error names
  SwitchMode mode;
  bool info;              // -info
  bool help;              // /? or /help
  bool overwrite;         // /overwrite
  bool test;              // /test
  WordSpan folder;        // without its quotes
  WordSpan password;      // /password:
  WordSpan log;           // /log:
  const WCHAR* run_arguments;  // with CF_RUN: what follows a "--" word, or null
};

// Reads `tail` (the command line after the program name). `config_flags` says whether the
// file is built silent (/password: and /log: are then allowed without /silent) and whether
// "--" ends the self-extractor's own words (CF_RUN). Stops at the first error.
void parse_command_line(const WCHAR* tail, uint32_t config_flags, CommandLine* out);
// The program name split off the whole command line: the name ends at the next
// double-quote when it starts with one, else at the next space; one delimiter is stepped
// over, nothing else is removed.
const WCHAR* command_tail_of(const WCHAR* line);
