// Build-time generator of the stub's packed resources: the message table with the main
// dialog template behind it, and the password dialog template. Reads the readable sources
// in src/resources, lays out the templates, packs both blocks as raw DEFLATE and writes
// them out as C++ source. Every rule the stub relies on is checked here, because the stub
// itself only unpacks (its guard bytes catch an oversized pack too late to be safe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

enum {
  MESSAGE_TEXTS = 52,           // entries 0..51; entry 52 is the main dialog template
  ABOUT_MESSAGE = 43,           // passed through wsprintfA without arguments
  MAIN_TEMPLATE_SIZE = 650,
  PASSWORD_TEMPLATE_SIZE = 414,
  UNPACKED_LIMIT = 5617,        // the stub's guard bytes sit at 5617 and 5618
  PASSWORD_BUFFER_SIZE = 600,   // the stub's work buffer for the password template
};

// Reports "file:line: what" and ends the generator with exit code 1.
[[noreturn]] void fail(const std::string& where, const std::string& what);

// One line of a source file split into words; quoted words have their escapes resolved.
struct SourceLine {
  std::string where;  // "file:line" for messages
  std::vector<std::string> words;
  std::vector<bool> quoted;
};
std::vector<SourceLine> read_source(const std::string& path);
long parse_number(const SourceLine& line, size_t word);

// messages.txt -> the 52 texts, unused indices empty.
std::vector<std::string> read_messages(const std::string& path);
// A dialog description -> DLGTEMPLATE bytes (controls DWORD-aligned, strings UTF-16).
Bytes read_dialog_template(const std::string& path);

// How many bytes the stub's inflater requests from its reader for `stream`: it fetches
// whole bytes only when a lookup needs bits it does not hold yet, so a stream can be
// requested past its last byte. `ambiguous` is set when the answer depends on sub-table
// widths the model does not pin down. Answers false for a stream it cannot decode.
bool count_requested_bytes(const Bytes& stream, size_t* requested, bool* ambiguous);

// True when `data` holds a ZIP record signature, or begins or ends with part of one (the
// linker may place any bytes next to it).
bool touches_zip_signature(const Bytes& data);

// The smallest raw DEFLATE stream for `plain` over the zlib settings tried, padded so that
// the stub's inflater requests it exactly to its last byte, free of ZIP signatures.
Bytes pack_stream(const Bytes& plain, const std::string& name);
