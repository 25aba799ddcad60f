// The compressors of a folder's files, one per ZIP method, behind one streaming interface:
// raw deflate through zlib (method 8) and LZMA through liblzma's LZMA1 encoder (method 14).
// LZMA spends some 14 bytes on its header and its range coder's end, so a small file is
// deflated beside it and takes whichever came out smaller.
// A method 14 entry's data opens with a 4-byte header (the encoder's version, the size of
// the properties) and the 5 property bytes, as the ZIP application note lays it out; the
// stream has no end marker (general-purpose bit 1 clear), since the headers hold its size.
#pragma once

#include <lzma.h>
#include <stdint.h>
#include <zlib.h>

#include "make_sfx/bytes.h"

const int MOST_LEVEL = 9;  // --level 0..9; 9 is the default of both methods

// --method and --level.
struct Compression {
  bool lzma;  // method 14; else deflate, method 8
  int level;  // 0..MOST_LEVEL: zlib's level, or liblzma's preset
};

const Compression DEFAULT_COMPRESSION = {false, MOST_LEVEL};

// One entry's compression in progress.
struct Compressor {
  bool lzma;           // LZMA into the caller's buffer; else deflate
  bool deflate_too;    // with lzma, for a small entry: deflate beside it into `deflated`
  z_stream deflate;    // deflate's stream, the method's own or the one beside LZMA
  lzma_stream stream;  // LZMA's
  Bytes deflated;      // what deflate made beside LZMA
};

// Starts compressing an entry of about `size` bytes (LZMA's dictionary needs no more) and
// appends the data's header, if the method has one, to `out`.
void compressor_start(Compressor& c, const Compression& how, uint64_t size, Bytes& out);
// Compresses `length` bytes onto `out`; `last` finishes the stream.
void compressor_feed(Compressor& c, const uint8_t* data, size_t length, bool last, Bytes& out);
// Ends the streams; answers the ZIP method of the data in `out`, which holds deflate's
// output instead where that beside LZMA came out smaller.
uint16_t compressor_end(Compressor& c, Bytes& out);

// "Version needed to extract" of an entry of `method` (0 for the methods that need no
// more than the other fields ask).
uint16_t method_version(uint16_t method);
