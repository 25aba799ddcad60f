/*
 * Turns a texts file into the bytes placed behind the text block. parse_texts walks the contents
 * line by line, finds each key with find_key and unescapes its text. It then checks the text
 * against the key's byte limit and, through placeholder_kinds and check_placeholders, against its
 * default's placeholders. Texts that differ from their default are gathered by key and written as
 * key byte, text and NUL, the records texts_have_key walks. Any fault ends the build through
 * refuse, naming the file and line.
 */
#include "make_sfx/texts_file.h"

#include <map>
#include <vector>

#include "base/limits.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/utf8.h"

namespace {

// A linear search over TEXT_KEYS by name; nullptr for a name no key has, which parse_texts refuses
// as unknown.
const TextKeyInfo* find_key(const std::string& name) {
  for (size_t i = 0; i < TEXT_KEY_TOTAL; ++i)
    if (name == TEXT_KEYS[i].name) return &TEXT_KEYS[i];
  return nullptr;
}

// "\n" is a line break and "\\" a backslash; any other backslash stays as written.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Pairs are consumed left to right, so backslash, backslash, n gives a backslash and an n, not
    // a line break; a backslash at the very end stays.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\'))
      out.push_back(text[++i] == 'n' ? '\n' : '\\');
    else
      out.push_back(text[i]);
  }
  return out;
}

// "d s" as "%d, %s".
std::string shown(const std::string& kinds) {
  if (kinds.empty()) return "none";
  std::string out = "%";
  for (char c : kinds) out += c == ' ' ? std::string(", %") : std::string(1, c);
  return out;
}

// The placeholders must be the default's, kind by kind: wsprintfA takes its arguments by
// the format alone, so a %s where the program passes a number would read a wild pointer.
void check_placeholders(const std::string& where, const TextKeyInfo& key, const std::string& text) {
  std::string kinds, wanted;
  if (!placeholder_kinds(text, &kinds))
    refuse(where + ": " + key.name + " holds a % that starts no placeholder; write %% for a "
           "percent sign (placeholders: %d, %u, %s, %lx, with flags and widths as %08lx)");
  placeholder_kinds(key.default_text, &wanted);
  if (kinds != wanted)
    refuse(where + ": " + key.name + " has the placeholders " + shown(kinds) +
           "; its default has " + shown(wanted) + ": the same kinds, as many, in the same order");
  // The kinds already match, so only "%%" can reach this test; a key whose default has no
  // placeholders refuses even that, since its text is shown without formatting.
  if (wanted.empty() && text.find('%') != std::string::npos)
    refuse(where + ": " + key.name + " is shown as it is, without placeholders: it may hold no %");
}

}  // namespace

// After each '%' it skips flags (-, #, 0), width digits and a '.' with precision, then takes an
// optional 'l' and one of d, u, s, x; kinds are joined by spaces, so "%-5d of %08lx" gives "d lx".
// A '%' at the end or before another letter answers false.
bool placeholder_kinds(const std::string& text, std::string* kinds) {
  kinds->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (++i < text.size() && text[i] == '%') continue;
    while (i < text.size() && (text[i] == '-' || text[i] == '#' || text[i] == '0')) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] == '.')
      while (++i < text.size() && text[i] >= '0' && text[i] <= '9') {
      }
    if (!kinds->empty()) kinds->push_back(' ');
    if (i < text.size() && text[i] == 'l') kinds->push_back(text[i++]);
    if (i == text.size() || std::string("dusx").find(text[i]) == std::string::npos) return false;
    kinds->push_back(text[i]);
  }
  return true;
}

Bytes parse_texts(const std::string& path, const std::string& contents) {
  std::map<int, std::string> texts;  // by key: the stub reads them in any order
  std::vector<bool> seen(256);
  size_t start = contents.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  for (int number = 1; start < contents.size(); ++number) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string line = contents.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = path + ":" + std::to_string(number);
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and '#' lines are skipped but still counted, so later messages name the right
    // line.
    if (first == std::string::npos || line[first] == '#') continue;
    size_t equals = line.find('=');
    std::string name = line.substr(first, equals == std::string::npos ? equals : equals - first);
    name.erase(name.find_last_not_of(" \t") + 1);
    // The whole line is checked before the '=' test, so a line that is not UTF-8 is reported as
    // such, naming its key when it has one.
    if (!is_utf8(line))
      refuse(where + ": " + (equals == std::string::npos ? std::string("the line") : name) +
             " is not UTF-8 (" + escaped_name(line) + "); save the file as UTF-8");
    if (equals == std::string::npos) refuse(where + ": expected KEY=text, found " + line);
    const TextKeyInfo* key = find_key(name);
    if (!key)
      refuse(where + ": unknown key " + name + " (make-sfx --help and README.md list the keys)");
    // Indexed by key number, so a repeated key is refused even when its first text equalled the
    // default and was dropped.
    if (seen[key->key]) refuse(where + ": " + name + " is given twice");
    seen[key->key] = true;
    // Spaces around the key and after the '=' are the file's layout, not the text's.
    size_t text_start = line.find_first_not_of(" \t", equals + 1);
    std::string text = unescape(text_start == std::string::npos ? "" : line.substr(text_start));
    if (text.empty()) refuse(where + ": " + name + " is empty; leave the line out to keep the default");
    // The limit counts bytes after unescaping: "a\nb", written as four characters, is three bytes.
    if (text.size() > key->limit)
      refuse(where + ": " + name + " is " + std::to_string(text.size()) + " bytes in UTF-8; at most " +
             std::to_string(key->limit) + " fit");
    check_placeholders(where, *key, text);
    // A text equal to the default needs no room: the file stays as without it.
    if (text != key->default_text) texts[key->key] = text;
  }
  Bytes block;
  // std::map yields ascending key numbers whatever the file's order; each text adds its length
  // plus two, so a 10-byte text takes 12.
  for (const auto& t : texts) {
    block.push_back(uint8_t(t.first));
    block.insert(block.end(), t.second.begin(), t.second.end());
    block.push_back(0);
  }
  if (block.size() > TRANSLATION_CAPACITY)
    refuse(path + ": the texts take " + std::to_string(block.size()) +
           " bytes with their keys and terminators; at most " + std::to_string(TRANSLATION_CAPACITY) + " fit");
  return block;
}

bool texts_have_key(const Bytes& block, int key) {
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == key) return true;
    // Steps over the text to its NUL; the for loop's ++i then lands on the next key byte, so only
    // key bytes are compared with `key`.
    while (block[++i] != 0) {
    }
  }
  return false;
}

Bytes read_texts_file(const std::string& path) {
  Bytes data = read_input_file(path, "texts file");
  return parse_texts(path, std::string(data.begin(), data.end()));
}
