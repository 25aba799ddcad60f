// Raw DEFLATE decoder (RFC 1951). Pulls bytes from the input reader (next_byte, or its
// buffer directly on the fast path) and pushes output through the 64 KiB window into the
// output sink (codecs/stream_io.h); memory_mode decides where both point.
#pragma once

#include <stdint.h>

// Bad data and bad format are left to the entry's CRC check; running out of memory for a
// block's tables is for the caller to report.
enum InflateResult {
  INFLATE_OK = 0,
  INFLATE_BAD_DATA = 1,
  INFLATE_BAD_FORMAT = 2,
  INFLATE_NO_MEMORY = 3,
};

// The window holds twice the 32 KiB that distances reach: the fast path's match copies
// may then write up to 15 bytes past a match's end, over history no distance reaches any
// more, and past the window's end into its extra bytes (reading as far).
enum { WINDOW_SIZE = 65536, MAX_DISTANCE = 32768, WINDOW_ALLOCATION = WINDOW_SIZE + 16 };

// The sliding window, allocated zero-filled at start-up and never cleared.
extern uint8_t* inflate_window;

// In memory_mode the caller also sets sink.out_end: a stream that decodes to more than
// fits before it writes nothing past it and answers INFLATE_BAD_DATA.
int inflate_stream();
// Inflates the n packed bytes at `in` into the `room` bytes at `out`, in memory_mode for
// the call. A stream that decodes to more writes nothing past out + room, sets
// sink.out_full and answers INFLATE_BAD_DATA. Afterwards sink.out_pos is the end of the
// output and reader.in_pos, reader.in_count the packed bytes the stream did not take.
// sink.out_count only places piece boundaries here: whatever it holds, the bytes are the
// same.
int inflate_buffer(const uint8_t* in, int32_t n, uint8_t* out, uint32_t room);
