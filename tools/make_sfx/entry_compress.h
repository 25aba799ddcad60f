// LZMA entries (ZIP method 14) through liblzma's LZMA1 encoder, as a stream: a file is
// started, fed a chunk at a time and ended, so a large one is never held whole. LZMA
// cannot be cut into pieces compressed apart (a piece's matches reach into the ones
// before it), so an LZMA file is one job of the pipeline (folder_pack.cpp).
// A method 14 entry's data opens with a 4-byte header (the encoder's version, the size of
// the properties) and the 5 property bytes, as the ZIP application note lays it out; the
// stream has no end marker (general-purpose bit 1 clear), since the headers hold its size.
// The dictionary is no larger than the file, nor than MOST_DICTIONARY: liblzma's encoder
// takes some ten times its dictionary (674 MiB at preset 9's 64 MiB), which alone would
// break the builder's memory bound. The cap is fixed, not derived from --jobs, so the
// bytes stay the same for any number of threads.
#pragma once

#include <lzma.h>
#include <stdint.h>

#include "make_sfx/bytes.h"

const int MOST_LZMA_LEVEL = 9;                  // --level 0..9 with --method lzma
const uint32_t MOST_DICTIONARY = uint32_t(8) << 20;  // 94 MiB of encoder at the strong levels

// One entry's LZMA stream in progress.
struct LzmaEntry {
  lzma_stream stream;
};

// The encoder's memory for a file of `size` bytes at `level`, in bytes.
uint64_t lzma_entry_memory(int level, uint64_t size);
// Starts an entry of `size` bytes and appends the data's header to `out`; false when
// liblzma cannot start (out of memory).
bool lzma_entry_start(LzmaEntry& e, int level, uint64_t size, Bytes& out);
// Compresses `length` bytes onto `out`; `last` finishes the stream. False on failure.
bool lzma_entry_feed(LzmaEntry& e, const uint8_t* data, size_t length, bool last, Bytes& out);
void lzma_entry_end(LzmaEntry& e);

// "Version needed to extract" of an entry of `method` (0 for the methods that need no
// more than the other fields ask).
uint16_t method_version(uint16_t method);
