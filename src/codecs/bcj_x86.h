// The x86 branch converter (7z method 03030103, and 04 as newer 7-Zip writes it; the same
// algorithm as xz's x86 filter). The encoder turned the relative targets of CALL (E8) and
// JMP (E9) instructions into absolute ones, so that repeated calls of one function compress
// alike; decoding turns them back. It works in place, chunk by chunk: an instruction may
// straddle two chunks, so each call leaves at most the last 4 bytes unconverted, and the
// caller passes them again at the start of the next chunk.
//
// Use: BcjX86State s; bcj_x86_start(&s, 0); then for each chunk of the coder's input,
// n = bcj_x86_decode(&s, data, size): data[0, n) is final output, data[n, size) (at most 4
// bytes) goes in front of the next chunk. At the end of the stream those bytes are final
// as they are.
#pragma once

#include <stdint.h>

enum { BCJ_X86_LOOKAHEAD = 4 };  // bytes a call may leave unconverted at the end of a chunk

struct BcjX86State {
  uint32_t position;   // stream offset of the next chunk's first byte, modulo 2^32
  uint32_t prev_mask;  // which of the last few bytes were E8/E9 opcodes not converted
  uint32_t prev_pos;   // stream offset of the last E8/E9 byte seen, modulo 2^32
};

// `start_offset` is the coder's optional 4-byte property (little-endian), else 0.
void bcj_x86_start(BcjX86State* s, uint32_t start_offset);
// Converts data[0, size) in place; answers how many leading bytes are final.
uint32_t bcj_x86_decode(BcjX86State* s, uint8_t* data, uint32_t size);
