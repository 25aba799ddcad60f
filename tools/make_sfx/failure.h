// The builder's one way out on bad input: a message and a non-zero exit. Files being
// written are temporary until the build succeeds; the clean-up set here removes them.
#pragma once

#include <string>
#include <vector>

enum { EXIT_REFUSED = 1, EXIT_USAGE = 2 };

extern const char USAGE_LINE[];  // "Usage: make-sfx [options] INPUT OUTPUT.exe"

[[noreturn]] void refuse(const std::string& why);
// Called by refuse() before it exits (out_file.cpp removes the temporary files).
void set_failure_cleanup(void (*cleanup)());
[[noreturn]] void usage_error(const std::string& why);

// Refuses with `heading`, then the first ten `items` one a line and a count of the rest,
// then `hint`, the line that says what to do.
[[noreturn]] void refuse_list(const std::string& heading, const std::vector<std::string>& items,
                              const std::string& hint);

// "1 entry", "3 entries".
std::string count_text(size_t n, const char* one, const char* many);
