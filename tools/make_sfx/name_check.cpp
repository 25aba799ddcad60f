#include "make_sfx/name_check.h"

#include <string.h>

#include <map>

#include "base/name_rules.h"
#include "make_sfx/failure.h"
#include "make_sfx/system.h"
#include "make_sfx/utf8.h"
#include "make_sfx/zip_check.h"

namespace {

const char FORBIDDEN[] = "<>:\"|?*";

std::string stub_verdict_text(NameVerdict verdict) {
  switch (verdict) {
    case NAME_BROKEN: return "an empty name, or one with a NUL byte inside";
    case NAME_OUTSIDE: return "leads outside the destination folder (an absolute path or a \"..\" part)";
    case NAME_COLON: return "holds a colon, which Windows reads as a drive or a stream (file.txt:x)";
    case NAME_DEVICE: return "a part is a device name on Windows (as CON, NUL, COM1; with or without an extension)";
    case NAME_SAFE: break;
  }
  return "";
}

bool is_separator(char c, NameSource source) { return c == '/' || (c == '\\' && source == NAMES_FROM_ZIP); }

std::string character_problem(unsigned char c) {
  char text[64];
  if (c < 0x20)
    snprintf(text, sizeof text, "holds the control character 0x%02X, which Windows forbids", c);
  else
    snprintf(text, sizeof text, "holds the character %c, which Windows forbids in names", c);
  return text;
}

// Windows drops a dot or a space that ends a part: "dot." would become "dot". "." alone
// (a part that names the folder itself) is left to the path.
bool ends_badly(const std::string& name, size_t start, size_t end) {
  if (end == start || (end - start == 1 && name[start] == '.')) return false;
  return name[end - 1] == '.' || name[end - 1] == ' ';
}

std::string windows_problem(const std::string& name, NameSource source) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i], source)) {
      if (ends_badly(name, start, i))
        return "a part ends in a dot or a space, which Windows drops";
      start = i + 1;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || strchr(FORBIDDEN, c)) return character_problem(c);
    if (c == '\\') return "holds a backslash, which Windows reads as a folder separator";
  }
  return "";
}

// A spelt name as Windows compares it: letters folded to upper case. UTF-8 names fold in
// Unicode; others (read in the ANSI code page at the end user's) in ASCII only.
std::string folded(const std::string& name) {
  std::string out;
  bool unicode = is_utf8(name) && !is_ascii(name);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name.data());
  const uint8_t* end = p + name.size();
  while (p < end) {
    uint32_t code = unicode ? utf8_decode(p, end) : *p++;
    if (!unicode || code < 0x80)
      out += (code >= 'a' && code <= 'z') ? char(code - 32) : char(code);
    else
      append_utf8(out, sys_upper_case(code));
  }
  return out;
}

// The name with '/' for every separator and none at either end (the self-extractor drops
// a leading one).
std::string spelt(const std::string& name, NameSource source) {
  std::string out;
  for (char c : name) out += is_separator(c, source) ? '/' : c;
  if (!out.empty() && out[0] == '/') out.erase(0, 1);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

struct Seen {
  std::string spelling;  // as the first entry spelt it
  bool folder;
  bool entry;            // an entry of its own, not only the folder of others
};

// Against what was seen under the same folded name: "" when the two are one and the same
// folder, else what Windows would make of them.
std::string clash(const Seen& before, const Seen& now) {
  if (before.spelling != now.spelling)
    return "differs from \"" + escaped_name(before.spelling) +
           "\" only in letter case, and Windows folds case";
  if (before.folder != now.folder) return "a file and a folder of the same name";
  if (before.entry && now.entry) return "appears twice in the archive";
  return "";
}

// Names that Windows would take for one: the same name twice, a file and a folder of one
// name, or names that differ only in letter case, the folders on their way included
// ("Dir/a" beside "dir/b").
void find_clashes(const std::vector<std::string>& names, NameSource source,
                  std::vector<std::string>& problems) {
  std::map<std::string, Seen> seen;
  for (const std::string& name : names) {
    std::string whole = spelt(name, source);
    bool folder = !name.empty() && is_separator(name.back(), source);
    std::string problem;
    for (size_t i = 0; i <= whole.size() && problem.empty(); ++i) {
      if (i < whole.size() && (whole[i] != '/' || i == 0)) continue;
      bool own = i == whole.size();
      Seen now{whole.substr(0, i), own ? folder : true, own};
      auto found = seen.emplace(folded(now.spelling), now);
      if (!found.second) {
        problem = clash(found.first->second, now);
        found.first->second.entry = found.first->second.entry || own;
      }
    }
    if (!problem.empty()) problems.push_back("\"" + escaped_name(name) + "\": " + problem);
  }
}

}  // namespace

std::string name_problem(const std::string& name, NameSource source) {
  if (name.size() > MAX_NAME_LENGTH)
    return std::to_string(name.size()) + " bytes long; the self-extractor takes names of at most " +
           std::to_string(MAX_NAME_LENGTH);
  NameVerdict verdict = judge_entry_name(name.data(), uint32_t(name.size()));
  if (verdict != NAME_SAFE) return stub_verdict_text(verdict);
  return windows_problem(name, source);
}

void check_names(const std::vector<std::string>& names, NameSource source) {
  std::vector<std::string> problems;
  for (const std::string& name : names) {
    std::string problem = name_problem(name, source);
    if (!problem.empty()) problems.push_back("\"" + escaped_name(name) + "\": " + problem);
  }
  find_clashes(names, source, problems);
  if (problems.empty()) return;
  const char* them = problems.size() == 1 ? "it" : "them";
  refuse_list(count_text(problems.size(), "entry has a name", "entries have names") +
                  " that Windows cannot hold or the self-extractor refuses:",
              problems,
              source == NAMES_FROM_FOLDER
                  ? std::string("Rename ") + them + " in the folder and build again."
                  : std::string("Rename ") + them +
                        " and repack the ZIP, or give make-sfx the folder after renaming.");
}
