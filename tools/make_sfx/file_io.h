// Whole-file reads of the stub, the icon and a ZIP INPUT.
#pragma once

#include <string>

#include "make_sfx/bytes.h"

Bytes read_input_file(const std::string& path, const char* what);
