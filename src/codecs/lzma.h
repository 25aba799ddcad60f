// LZMA and LZMA2 decoders (the LZMA SDK's format: a range coder over adaptive bit
// probabilities, literals with a match byte, matches with four repeat distances; LZMA2
// cuts it into chunks with resets and stored runs). Like the inflater they pull bytes from
// the input reader and push output into the sink (codecs/stream_io.h).
//
// The window: in memory_mode the caller's output buffer itself (sink.out_pos up to
// sink.out_end), so a whole block costs no allocation; otherwise one allocation of
// min(dictionary size + 16, unpacked size), kept for the next stream when big enough,
// from which the output goes to the sink in pieces.
#pragma once

#include <stdint.h>

// The same small integers as the inflater's results.
enum UnlzmaResult {
  UNLZMA_OK = 0,
  UNLZMA_BAD_DATA = 1,   // bad properties, a broken range coder, a distance before the
                         // start, data past the end or too little of it, a bad LZMA2 chunk
  UNLZMA_NO_MEMORY = 3,  // the window or the probabilities could not be allocated
};

enum { UNLZMA_PROPERTY_BYTES = 5 };  // lc/lp/pb byte, then the dictionary size (LE 32)
const uint64_t UNLZMA_SIZE_UNKNOWN = ~0ull;

// One LZMA stream of `size` bytes (UNLZMA_SIZE_UNKNOWN: up to its end marker, which it
// must then have). With `end_marker` the marker must follow the last byte; without it
// the stream ends with that byte. Either way the input must end exactly there.
int unlzma_stream(const uint8_t* properties, uint64_t size, bool end_marker);

// One LZMA2 stream (up to its end byte 0) with the dictionary size coded in one byte
// (0-40, as 7z and xz store it), of `size` bytes or UNLZMA_SIZE_UNKNOWN.
int unlzma2_stream(uint8_t dictionary_property, uint64_t size);

// Gives back the window and probability allocations a file-mode stream kept.
void unlzma_release();
