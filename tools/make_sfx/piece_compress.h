// The per-piece compressor: one call turns a piece of a file into the entry's data for
// its method and level. Deflate is libdeflate's, a whole-buffer compressor that beats
// zlib's level 9 in both size and speed at its levels 6 to 12. A file larger than a
// piece is cut into pieces compressed on their own, in parallel, and their streams are
// joined into one: every piece but the last has its final block made non-final and ends
// with an empty stored block (as zlib's Z_SYNC_FLUSH writes), so the next piece starts on
// a byte. libdeflate (1.14) takes no preset dictionary, so a piece starts with an empty
// window instead of the previous 32 KiB as pigz primes it. At 4 MiB pieces that cost
// 0.07% of the size on 40 MB of a Linux shared library and 0.08% on 20 MB of C headers,
// against one libdeflate call over the whole file (level 9; 1 MiB pieces: 0.2% and 0.4%).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "make_sfx/bytes.h"

const int LEAST_LEVEL = 0;     // 0: every entry stored
const int MOST_LEVEL = 12;
const int DEFAULT_LEVEL = 9;
const size_t PIECE_SIZE = size_t(4) << 20;  // files are cut into pieces of this size

// Whether a method's stream can be cut into independently compressed pieces.
bool method_takes_pieces(uint16_t method);

// Appends the compressed form of `data` (`size` bytes, at most PIECE_SIZE) to `out`:
// `last` ends the entry's stream, otherwise it stays open for the next piece. Answers
// false when the compressor fails (out of memory). Thread-safe: each thread keeps its
// own compressor.
bool compress_piece(uint16_t method, int level, const uint8_t* data, size_t size, bool last,
                    Bytes& out);
