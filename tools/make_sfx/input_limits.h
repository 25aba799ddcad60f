// What the self-extractor can unpack, in one place: the compression methods it decodes
// (and the names of those it does not) and the largest archive one file can hold. Every
// check of these in the builder goes through here.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Entries and their count have Zip64, but the self-extractor stays below 4 GiB (Windows
// runs no larger program): a larger archive goes into split volumes beside it.
const uint64_t MOST_ARCHIVE_BYTES = 0xFFFFFFFFull;

// Whether the stub decodes entries of `method`.
bool method_supported(uint16_t method);
// "BZip2 (method 12)", or "method 77" for one the table does not know.
std::string method_text(uint16_t method);
// "0 stored, 8 deflated and 14 LZMA": the methods the stub decodes, for the help and the messages.
std::string supported_methods_text();

// An entry whose method the stub cannot decode.
struct MethodProblem {
  std::string name;
  uint16_t method;
};

// Refuses, naming each entry and its method, an archive with such entries.
[[noreturn]] void refuse_methods(const std::vector<MethodProblem>& problems);
