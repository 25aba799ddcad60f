// The resources that make a self-extractor look like the sender's: the icon from an .ico
// file (every image in it, as given) and the version information Explorer shows on the
// Details tab. Both replace what the stub has of the same type.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/pe_resources.h"

// Replaces the stub's icons with every image of the icon file `ico` (named by `path` in
// messages); refuses a file that is not an icon.
void set_icon(ResourceTree& tree, const Bytes& ico, const std::string& path);

typedef std::vector<std::pair<std::string, std::string>> VersionStrings;  // key, UTF-8 value

// Checks one KEY=VALUE of --version-info and adds it to `strings`.
void add_version_string(VersionStrings& strings, const std::string& key_value);

// The VERSIONINFO resource: the fixed part from FileVersion and ProductVersion (up to four
// dot-separated numbers each), the strings in US English, Unicode.
Bytes version_resource(const VersionStrings& strings);

void set_version(ResourceTree& tree, const VersionStrings& strings);
