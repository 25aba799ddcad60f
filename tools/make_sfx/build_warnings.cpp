/*
 * Checks what a build's options promise against the archive before the self-extractor is written.
 * The program named by --run must match an entry name once both are lower-cased, backslashes
 * turned to slashes and any leading "./" dropped from the program. Each --version-info key must be
 * one of VERSION_KEYS, else the nearest one is suggested. Every finding goes through warn, which
 * refuses under --strict, prints to stderr unless quiet, and otherwise lets the build go on.
 */
#include "make_sfx/build_warnings.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "make_sfx/failure.h"

namespace {

// The strings of a version resource that Windows shows or documents.
const char* const VERSION_KEYS[] = {
    "Comments",         "CompanyName",     "FileDescription", "FileVersion",
    "InternalName",     "LegalCopyright",  "LegalTrademarks", "OriginalFilename",
    "PrivateBuild",     "ProductName",     "ProductVersion",  "SpecialBuild",
};

// Folds only ASCII letters and backslashes, so "Bin\\App.EXE" and "bin/app.exe" compare equal.
std::string folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  return text;
}

// Edit distance kept in one row: row[j] is the cost from a's first i letters to b's first j, and
// diagonal holds the previous row's row[j-1]. "Comment" to "Comments" gives 1.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Under --strict refuse never returns, so quiet does not silence a strict refusal.
void warn(const BuildOptions& options, const std::string& what) {
  if (options.strict) refuse(what + " (--strict)");
  if (!options.quiet) fprintf(stderr, "make-sfx: warning: %s\n", what.c_str());
}

}  // namespace

// Leading spaces are skipped and all spaces give "". `"my app.exe" /s` gives my app.exe, an
// unclosed quote takes the rest, and `setup.exe /s` gives setup.exe.
std::string run_program_name(const std::string& run) {
  size_t start = run.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  if (run[start] == '"') {
    size_t end = run.find('"', start + 1);
    return run.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  return run.substr(start, run.find(' ', start) - start);
}

bool is_known_version_key(const std::string& key) {
  for (const char* known : VERSION_KEYS)
    if (key == known) return true;
  return false;
}

// Only a strictly smaller distance replaces best, so a tie keeps the key listed first.
std::string nearest_version_key(const std::string& key) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const char* known : VERSION_KEYS) {
    size_t d = distance(folded(key), folded(known));
    if (d < best_distance) best = known, best_distance = d;
  }
  return best;
}

void check_build_warnings(const BuildOptions& options, const std::vector<std::string>& names) {
  if (!options.run.empty()) {
    std::string program = folded(run_program_name(options.run));
    while (program.compare(0, 2, "./") == 0) program.erase(0, 2);
    // Windows folds case, so the stub finds the program whatever its case in the archive.
    bool found = std::any_of(names.begin(), names.end(),
                             [&](const std::string& name) { return folded(name) == program; });
    if (!found)
      warn(options, "the program of --run, " + run_program_name(options.run) +
                        ", is not in the archive: the self-extractor would end with code 90");
  }
  // The check is case-sensitive while the suggestion ignores case, so "productname" warns and
  // names ProductName.
  for (const auto& [key, value] : options.version_strings)
    if (!is_known_version_key(key))
      warn(options, "--version-info key " + key + " is not one Windows shows; the nearest is " +
                        nearest_version_key(key));
}
