// The byte source and sink the inflater works between. The codecs own this contract; the
// extraction layer implements it (its input reader and output sink), so the inflater knows
// nothing of files, volumes, decryption or progress.
#pragma once

#include <stdint.h>

enum { PIECE_SIZE = 2048 };  // output goes on in pieces this big; input comes in at most these

struct InputReader {
  uint8_t* in_buffer;     // allocated at start-up
  const uint8_t* in_pos;  // next byte to hand out; the fast path reads ahead from here
  int32_t in_count;       // bytes at in_pos not handed out yet; 0: refill on next request
};

struct OutputSink {
  uint8_t* out_buffer;  // allocated at start-up; pieces follow one another in it
  uint8_t* out_pos;     // where the next byte goes
  int32_t out_count;    // bytes in the current piece (which ends at out_pos), 0 to PIECE_SIZE
  uint8_t* out_end;     // memory_mode: end of the caller's buffer, set by the caller
  bool out_full;        // memory_mode: the stream had more bytes than the buffer holds
};

extern InputReader reader;
extern OutputSink sink;
// Set by the caller of an in-memory decode for its duration: the reader hands out the
// caller's bytes and nothing more, and the sink's pieces run on in the caller's buffer.
extern bool memory_mode;

// Stores the next input byte in *cell and answers 8; answers 0 (cell unchanged) when none
// is left.
int next_byte(uint16_t* cell);
// Passes n bytes from src to the sink in pieces, with the inflater's copy routine (it is
// defined beside them in inflate.cpp). In memory_mode the caller's buffer bounds it: what
// would pass out_end is dropped and out_full set.
void put_to_sink(const uint8_t* src, uint32_t n);
// Passes on the piece of out_count bytes that ends at out_pos and starts the next one
// (which may be at out_buffer again).
void sink_flush();
