// Dialog descriptions -> in-memory DLGTEMPLATE as DialogBoxIndirectParamA reads it: the
// header with DS_SETFONT's point size and face name, then each DLGITEMTEMPLATE on a DWORD
// boundary (counted from the template's start: the stub copies it into an aligned block),
// strings as UTF-16 with a terminator, predefined classes as 0xFFFF and their atom.
#include <map>

#include "gen_resources.h"

namespace {

// Bits that read_dialog_template and write_control require: DS_SETFONT on every template, and both
// WS_CHILD and WS_VISIBLE on every control.
enum : uint32_t { DS_SETFONT = 0x40, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000 };
// Written before a word that is an ordinal (here a predefined class atom) rather than a string.
enum : uint16_t { ORDINAL_MARK = 0xFFFF };

// Only these three classes may be named bare; any other unquoted class name fails in
// write_control.
const std::map<std::string, uint16_t> CLASS_ATOMS = {
    {"BUTTON", 0x0080}, {"EDIT", 0x0081}, {"STATIC", 0x0082}};

// Little-endian byte builder: word keeps only the low 16 bits, and dword writes the low word then
// the high word, so dword(0x50010000) gives 00 00 01 50.
struct Writer {
  Bytes bytes;
  void word(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  void dword(uint32_t value) {
    word(value & 0xFFFF);
    word(value >> 16);
  }
  // Widens each byte to one UTF-16 unit with a zero high byte, then writes a 0 terminator, so "OK"
  // becomes 4F 00 4B 00 00 00; source_text only lets printable ASCII through.
  void text(const std::string& value) {
    for (char c : value) word(static_cast<uint8_t>(c));
    word(0);
  }
  // Pads relative to the first byte of the template, which is the boundary the stub's aligned copy
  // preserves.
  void align() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
};

struct Header {
  uint32_t style = 0;
  long x = 0, y = 0, cx = 0, cy = 0, point_size = 0, padding = 0;
  std::string face, title;
  // Indexed by header_field's return value, so read_dialog_template can catch a missing or
  // repeated field.
  bool has[6] = {};  // style, position, size, font, title, padding
};

uint32_t parse_style(const SourceLine& line, size_t word) {
  long value = parse_number(line, word);
  if (value < 0 || value > 0xFFFFFFFFL) fail(line.where, "style out of range");
  return static_cast<uint32_t>(value);
}

void need_words(const SourceLine& line, size_t count) {
  if (line.words.size() != count) fail(line.where, "wrong number of fields");
}

const std::string& quoted_word(const SourceLine& line, size_t word) {
  if (!line.quoted[word]) fail(line.where, "quoted text expected");
  return line.words[word];
}

// Sets one field from a header line and returns its slot in Header::has; an unknown keyword ends
// the generator through fail, so no return is needed after it.
int header_field(const SourceLine& line, Header* header) {
  const std::string& key = line.words[0];
  if (key == "style") {
    need_words(line, 2);
    header->style = parse_style(line, 1);
    if ((header->style & DS_SETFONT) == 0) fail(line.where, "the templates carry a font");
    return 0;
  }
  if (key == "position") {
    need_words(line, 3);
    header->x = parse_number(line, 1);
    header->y = parse_number(line, 2);
    return 1;
  }
  if (key == "size") {
    need_words(line, 3);
    header->cx = parse_number(line, 1);
    header->cy = parse_number(line, 2);
    return 2;
  }
  if (key == "font") {
    need_words(line, 3);
    header->point_size = parse_number(line, 1);
    header->face = quoted_word(line, 2);
    return 3;
  }
  if (key == "title") {
    need_words(line, 2);
    header->title = quoted_word(line, 1);
    return 4;
  }
  if (key == "padding") {
    need_words(line, 2);
    header->padding = parse_number(line, 1);
    return 5;
  }
  fail(line.where, "unknown keyword " + key);
}

// A control line has nine words: control, id, class, text, style, x, y, cx, cy.
void write_control(const SourceLine& line, Writer* out) {
  need_words(line, 9);
  uint32_t style = parse_style(line, 4);
  if ((style & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE))
    fail(line.where, "controls are child windows, visible when created");
  // Each item starts on a DWORD boundary, because the previous item ends after variable-length
  // strings.
  out->align();
  out->dword(style);
  out->dword(0);  // no extended style
  // Writes words 5..8 (x, y, cx, cy) and then the id from word 1, in DLGITEMTEMPLATE's field
  // order.
  for (size_t word = 5; word <= 8; ++word) out->word(parse_number(line, word) & 0xFFFF);
  out->word(parse_number(line, 1) & 0xFFFF);
  // A quoted class is written as a UTF-16 name; a bare class becomes 0xFFFF followed by its atom.
  if (line.quoted[2]) {
    out->text(line.words[2]);
  } else {
    auto atom = CLASS_ATOMS.find(line.words[2]);
    if (atom == CLASS_ATOMS.end()) fail(line.where, "unknown system class " + line.words[2]);
    out->word(ORDINAL_MARK);
    out->word(atom->second);
  }
  out->text(quoted_word(line, 3));
  out->word(0);  // no creation data
}

}  // namespace

// Header lines may come in any order and each must appear exactly once; control lines keep their
// source order and at least one is required.
Bytes read_dialog_template(const std::string& path) {
  Header header;
  std::vector<SourceLine> controls;
  for (const SourceLine& line : read_source(path)) {
    if (line.words[0] == "control") {
      controls.push_back(line);
      continue;
    }
    int field = header_field(line, &header);
    if (header.has[field]) fail(line.where, "given twice");
    header.has[field] = true;
  }
  for (bool present : header.has)
    if (!present) fail(path, "needs style, position, size, font, title and padding");
  if (controls.empty()) fail(path, "no controls");

  Writer out;
  out.dword(header.style);
  out.dword(0);  // no extended style
  // The item count comes from the number of control lines.
  out.word(static_cast<uint32_t>(controls.size()));
  out.word(header.x & 0xFFFF);
  out.word(header.y & 0xFFFF);
  out.word(header.cx & 0xFFFF);
  out.word(header.cy & 0xFFFF);
  out.word(0);  // no menu
  out.word(0);  // the default dialog class
  out.text(header.title);
  // Since DS_SETFONT is required, the point size and face name always follow the title.
  out.word(header.point_size & 0xFFFF);
  out.text(header.face);
  for (const SourceLine& line : controls) write_control(line, &out);
  // Appends header.padding zero bytes after the last control without aligning them first.
  out.bytes.insert(out.bytes.end(), header.padding, 0);
  return out.bytes;
}
