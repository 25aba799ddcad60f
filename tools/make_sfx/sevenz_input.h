// A .7z file as INPUT (made by 7-Zip or p7zip), taken as it is behind the stub: its own
// offsets count from its signature header, so it needs no change. Before it is taken its
// header is read (decoded with liblzma when it is compressed, as 7-Zip writes it) and
// every coder of every block checked against those the self-extractor has; any other
// ends the build, naming the coder and how to repack. An encrypted header can only be
// looked into with the password, so then only its own coders are checked.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SevenInput {
  std::string path;
  uint64_t size;                   // bytes of the file
  std::vector<std::string> names;  // the items, UTF-8 (none when the header is encrypted)
  size_t entries;                  // items (0 when the header is encrypted)
  uint64_t total_uncompressed;     // the blocks' unpacked bytes
  bool encrypted;                  // some coder is 7zAES: the self-extractor must ask
  bool names_hidden;               // the header itself is encrypted
};

// The file starts with 7z's signature.
bool is_seven_archive(const std::string& path);
// Reads and checks it; refuses a damaged archive or a coder the self-extractor lacks.
SevenInput read_seven_input(const std::string& path);
