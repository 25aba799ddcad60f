/*
 * Rewrites Windows slash options as dashed ones, one word at a time. Two states are tracked:
 * whether "--" has ended the options, and whether the previous word was an option still waiting
 * for its value. Words in either state pass through unchanged.
 */
#include "make_sfx/slash_options.h"

namespace {

// "--name" or "-x" for `/name`, or "" when it is no option.
std::string dashed(const std::string& word, OptionKind (*kind)(const std::string&)) {
  if (word == "/?") return "--help";
  size_t end = word.find_first_of("=:");
  // For "/level:9", end is 6 and name is "level", giving "--level=9". For "/q", name is "q",
  // giving "-q".
  std::string name = word.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return "";
  std::string option = (name.size() == 1 ? "-" : "--") + name;
  if (kind(option) == NOT_AN_OPTION) return "";
  return end == std::string::npos ? option : option + "=" + word.substr(end + 1);
}

}  // namespace

std::vector<std::string> dashed_words(int argc, char** argv, bool slashes,
                                      OptionKind (*kind)(const std::string& name)) {
  std::vector<std::string> words;
  bool ended = false, value_next = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A word kept as it is still sets value_next. A dashed option that takes a value and has no
    // "=" makes the next word its value, so a following "/x" is not converted.
    if (value_next || ended || !slashes || word.size() < 2 || word[0] != '/') {
      ended = ended || (!value_next && word == "--");
      value_next = !ended && !value_next && word[0] == '-' && word.find('=') == std::string::npos &&
                   kind(word) == OPTION_WITH_VALUE;
      words.push_back(word);
      continue;
    }
    std::string option = dashed(word, kind);
    value_next = !option.empty() && option.find('=') == std::string::npos && kind(option) == OPTION_WITH_VALUE;
    words.push_back(option.empty() ? word : option);
  }
  return words;
}
