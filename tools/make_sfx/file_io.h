// Whole-file reads and the all-or-nothing write of the finished self-extractor.
#pragma once

#include <string>

#include "make_sfx/bytes.h"

Bytes read_input_file(const std::string& path, const char* what);

// Writes `data` to a temporary file in the output's folder and renames it over `path`,
// so a failed build never leaves a partial or stale-looking output behind.
void write_output(const std::string& path, const Bytes& data);
