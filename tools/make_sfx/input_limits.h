// What the self-extractor can unpack, in one place: the compression methods it decodes
// (and the names of those it does not), the largest entry and archive, and the most
// entries. Every check of these in the builder goes through here.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The file, the archive and the whole of what it unpacks stay below 4 GiB: the 32-bit
// fields of a ZIP without Zip64 hold 0xFFFFFFFF as the mark that Zip64 holds the value.
const uint64_t MOST_ENTRY_BYTES = 0xFFFFFFFEull;
const uint64_t MOST_ARCHIVE_BYTES = 0xFFFFFFFFull;
const uint64_t MOST_UNPACKED_BYTES = 0xFFFFFFFFull;
const uint32_t MOST_ENTRIES = 0xFFFE;  // 0xFFFF in the end record would mean Zip64

// "4294967294 bytes (4 GiB - 2)"
std::string limit_text(uint64_t bytes);

// Whether the stub decodes entries of `method`.
bool method_supported(uint16_t method);
// "BZip2 (method 12)", or "method 77" for one the table does not know.
std::string method_text(uint16_t method);
// "0 stored and 8 deflated": the methods the stub decodes, for the help and the messages.
std::string supported_methods_text();

// Refuses, from its size alone (before anything is read), an entry larger than the
// self-extractor unpacks.
void check_entry_size(const std::string& name, uint64_t size);

// An entry whose method the stub cannot decode.
struct MethodProblem {
  std::string name;
  uint16_t method;
};

// Refuses, naming each entry and its method, an archive with such entries.
[[noreturn]] void refuse_methods(const std::vector<MethodProblem>& problems);
