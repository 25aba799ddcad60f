// The readable source form: lines of words, '#' comment lines, quoted texts with the
// escapes \n, \" and \\. Texts must be plain ASCII: the stub converts the message texts
// from the OEM code page, which leaves ASCII alone, and widens template texts byte by byte.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "gen_resources.h"

// Declared [[noreturn]]; std::exit(1) guarantees it, so callers can end a branch with fail and no
// return.
void fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "gen-resources: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

// pos points at the opening quote; unescaped text is appended to out, and the index just past the
// closing quote is returned, so "a\"b" yields a"b.
static size_t read_quoted(const std::string& text, size_t pos, const std::string& where,
                          std::string* out) {
  for (++pos; pos < text.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '"') return pos + 1;
    // Tabs and non-ASCII bytes are rejected as well, so only 0x20..0x7E can appear in a text.
    if (c < 0x20 || c > 0x7E) fail(where, "texts must be printable ASCII");
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    // A backslash as the last character leaves the loop and is reported as an unterminated text.
    if (++pos == text.size()) break;
    switch (text[pos]) {
      case 'n': out->push_back('\n'); break;
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      default: fail(where, std::string("unknown escape \\") + text[pos]);
    }
  }
  fail(where, "unterminated text");
}

// Words are separated by space, tab or CR. A quoted word must be followed by one of these or by
// the end of the line, so "a"b fails, while ab"c stays a single bare word.
static SourceLine split_line(const std::string& text, const std::string& where) {
  SourceLine line;
  line.where = where;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r') {
      ++pos;
      continue;
    }
    std::string word;
    bool quoted = text[pos] == '"';
    if (quoted) {
      pos = read_quoted(text, pos, where, &word);
      if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r')
        fail(where, "text must be followed by a space");
    } else {
      while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r')
        word.push_back(text[pos++]);
    }
    line.words.push_back(word);
    line.quoted.push_back(quoted);
  }
  return line;
}

// Binary mode keeps any CR, which split_line treats as a space. Skipped blank and '#' lines still
// advance the count, so the "where" text matches the line in the file. Every returned line has at
// least one word.
std::vector<SourceLine> read_source(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot open");
  std::vector<SourceLine> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    lines.push_back(split_line(text, path + ":" + std::to_string(number)));
  }
  return lines;
}

long parse_number(const SourceLine& line, size_t word) {
  if (word >= line.words.size() || line.quoted[word]) fail(line.where, "number expected");
  const std::string& text = line.words[word];
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" reads as 8 and "0x40" as 64.
  long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') fail(line.where, "not a number: " + text);
  return value;
}

// Indices can come in any order and any subset; indices that are not given stay empty strings.
std::vector<std::string> read_messages(const std::string& path) {
  std::vector<std::string> texts(MESSAGE_TEXTS);
  std::vector<bool> seen(MESSAGE_TEXTS);
  for (const SourceLine& line : read_source(path)) {
    if (line.words.size() != 2 || !line.quoted[1]) fail(line.where, "expected: index \"text\"");
    long index = parse_number(line, 0);
    if (index < 0 || index >= MESSAGE_TEXTS) fail(line.where, "index out of range 0..51");
    if (seen[index]) fail(line.where, "index given twice");
    seen[index] = true;
    texts[index] = line.words[1];
  }
  // Message 43 is passed to wsprintfA with no arguments, so a % sign in it would be read as a
  // format directive.
  if (texts[ABOUT_MESSAGE].find('%') != std::string::npos)
    fail(path, "message 43 is formatted without arguments and must hold no %");
  return texts;
}
