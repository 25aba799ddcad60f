// What the builder can tell before the end user finds out: a --run program that is not in
// the archive (the self-extractor would end with code 90) and a --version-info key that
// Windows does not show. Each is a warning, or with --strict a refusal.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/options.h"

// The program of a --run text: the quoted path whole, else the first word.
std::string run_program_name(const std::string& run);
// The known version key nearest to `key` (fewest letters changed, case aside).
std::string nearest_version_key(const std::string& key);
bool is_known_version_key(const std::string& key);
// `names`: the archive's entry names, '/'-separated.
void check_build_warnings(const BuildOptions& options, const std::vector<std::string>& names);
