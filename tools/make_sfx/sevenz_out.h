// Where a 7z payload goes: behind the stub in the program file, or (--split) cut plainly
// into volume files beside it, NAME.001, NAME.002, ..., each exactly the volume size but
// the last, so that their concatenation is the archive. A 7z archive needs no record kept
// whole on a volume (its offsets all count in the joined stream), so the cuts fall at any
// byte. The signature header is written as zeros first and filled in at the end, when the
// header's place and CRC are known.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/out_file.h"

struct CutOut {
  OutFile* program;          // a single file: the program file, its head written; else null
  uint64_t room;             // most archive bytes it takes
  uint64_t volume_size;      // a split set: bytes of every volume but the last
  std::string output_path;   // ... whose volumes are named after this
  std::vector<OutFile> volumes;
  uint64_t written;          // archive bytes so far
};

void cut_open_single(CutOut& c, OutFile& program, uint64_t room);
void cut_open_split(CutOut& c, const std::string& output_path, uint64_t volume_size);
void cut_write(CutOut& c, const uint8_t* data, size_t n);
// Overwrites archive bytes at `at` that were written as zeros.
void cut_patch(CutOut& c, uint64_t at, const Bytes& data);
