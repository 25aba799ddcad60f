// The names of what goes into the archive, checked before anything is packed: every name
// the self-extractor refuses (the stub's own rules, base/name_rules.h) and every name
// Windows cannot hold as given: characters it forbids, parts ending in a dot or a space,
// and names that differ only in letter case, since Windows folds case. All such entries
// are named at once, with what to do.
#pragma once

#include <string>
#include <vector>

enum NameSource {
  NAMES_FROM_FOLDER,  // Linux file names: a backslash is part of a name
  NAMES_FROM_ZIP,     // stored names: a backslash separates folders, as the stub reads it
};

// `names`: '/'-separated, folders ending in '/'. Refuses (does not return) when any
// name fails.
void check_names(const std::vector<std::string>& names, NameSource source);

// What is wrong with one name on its own, or "" when nothing is.
std::string name_problem(const std::string& name, NameSource source);
