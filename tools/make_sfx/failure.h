// The builder's one way out on bad input: a one-line message and a non-zero exit. Nothing
// is written before the last step, so leaving at once never leaves a partial output file.
#pragma once

#include <string>

enum { EXIT_REFUSED = 1, EXIT_USAGE = 2 };

extern const char USAGE_LINE[];  // "Usage: make-sfx [options] INPUT OUTPUT.exe"

[[noreturn]] void refuse(const std::string& why);
[[noreturn]] void usage_error(const std::string& why);
