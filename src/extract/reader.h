// Input reader: hands out the current entry's compressed bytes one at a time, read from
// the archive in pieces of at most 2048 bytes and decrypted in place; in memory_mode it
// hands out a caller's packed bytes instead.
#pragma once

#include "platform/platform.h"

struct InputReader {
  uint8_t* in_buffer;     // 2068 bytes, allocated at start-up
  const uint8_t* in_pos;  // next byte to hand out
  int32_t in_count;       // bytes at in_pos not handed out yet; 0: refill on next request
};

extern InputReader reader;
// Set by the caller of an in-memory decode for its duration; switches reader and sink.
extern bool memory_mode;

enum ReadFailure {
  READ_NAME = 1,
  READ_ENTRY_DATA = 2,
  READ_LOCAL_HEADER_NEXT_VOLUME = 3,
  READ_LOCAL_HEADER = 4,
  READ_CENTRAL_HEADER = 6,
  READ_END_RECORD = 7,
  READ_SIGNATURE_NEXT_VOLUME = 8,
  READ_SIGNATURE = 9,
  READ_CRYPT_HEADER = 14,
};

// Stores the next byte in *cell and answers 8; answers 0 (cell unchanged) when none is left.
int next_byte(uint16_t* cell);
int refill_input();
// _llseek's offset is signed: the largest step it takes forward.
const uint32_t LARGEST_SEEK = 0x7FFFFFFF;
// Positions `file` at an absolute offset of the 32-bit range; answers whether it got there.
bool seek_to(HFILE file, uint32_t offset);
// Exactly n bytes from the archive into dest, then a NUL at dest[n]; short: fail_read(1).
void read_exact(uint32_t n, char* dest);
[[noreturn]] void fail_read(int code);
