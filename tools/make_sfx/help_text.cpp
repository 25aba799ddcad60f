/*
 * Reflows help text to HELP_WIDTH columns. wrapped_help splits the text into lines and joins runs
 * of prose lines at one indent into paragraphs, which lay_out fills again. Any other line is kept
 * as it is, or broken with a hanging indent when it is too wide.
 */
#include "make_sfx/help_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <vector>

namespace {

const size_t OPTION_TEXT_INDENT = 6;  // an option's description, under its name
const size_t HANGING_INDENT = 3;      // further lines of a long line of another kind

size_t columns(const std::string& text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes, is one
  // column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

size_t indent_of(const std::string& line) {
  size_t i = line.find_first_not_of(' ');
  return i == std::string::npos ? 0 : i;
}

// Prose: at the margin or under an option, and no option name itself.
bool is_prose(const std::string& line) {
  size_t indent = indent_of(line);
  return !line.empty() && (indent == 0 || indent == OPTION_TEXT_INDENT) && line[indent] != '-';
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// The words laid out in lines of HELP_WIDTH: the first at `first`, the others at `rest`.
void lay_out(std::string& out, const std::vector<std::string>& words, size_t first, size_t rest) {
  std::string line(first, ' ');
  bool empty = true;
  for (const std::string& word : words) {
    // Skipped while the line holds no word, so a word wider than the line gets a line of its own
    // instead of an empty line before it.
    if (!empty && columns(line) + 1 + columns(word) > HELP_WIDTH) {
      out += line + "\n";
      line = std::string(rest, ' ');
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  out += line + "\n";
}

}  // namespace

void say(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf only measures and uses up `args`, so the second needs a copy; a length of
  // zero or an error appends nothing.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(size_t(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(size_t(n));
    out += text;
  }
  va_end(again);
}

std::string wrapped_help(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // A final newline ends the last line without adding an empty one: "a\nb\n" gives two lines.
    at = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    const std::string& line = lines[i];
    size_t indent = indent_of(line);
    if (!is_prose(line)) {
      if (columns(line) <= HELP_WIDTH) out += line + "\n";
      else lay_out(out, words_of(line), indent, indent + HANGING_INDENT);
      ++i;
      continue;
    }
    std::vector<std::string> words;
    size_t j = i;
    // A paragraph ends at the first line that is not prose or sits at another indent, such as an
    // empty line or an option name.
    for (; j < lines.size() && is_prose(lines[j]) && indent_of(lines[j]) == indent; ++j) {
      std::vector<std::string> more = words_of(lines[j]);
      words.insert(words.end(), more.begin(), more.end());
    }
    lay_out(out, words, indent, indent);
    i = j;
  }
  return out;
}
