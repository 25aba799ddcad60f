// The BCJ2 decoder (7z method 0303011B, what 7-Zip writes for programs by default). The
// encoder splits x86 code into four streams: the main stream (the bytes with the targets of
// converted CALL and JMP instructions taken out), the call stream and the jump stream (those
// targets, absolute, big-endian, 4 bytes each), and a range-coded stream of one bit per
// E8, E9 and 0F 8x opcode saying whether its target was taken out. In a 7z folder the
// coder's input streams are in that order: 0 main, 1 call, 2 jump, 3 range; it has one
// output stream of known size.
//
// Every input and the output are buffers that the caller refills or drains: the decoder
// works until it needs more of one input or the output buffer is full, and resumes there
// on the next call (a target may straddle two call-stream chunks, say), so the caller may
// hand the streams over whole or piece by piece.
//
// Use:
//   Bcj2State s; bcj2_start(&s, output_size);
//   s.out = buffer; s.out_end = buffer + capacity;
//   for (;;) switch (int r = bcj2_decode(&s)) {
//     case BCJ2_DONE: all output_size bytes written (up to s.out).
//     case BCJ2_OUTPUT_FULL: take the output, set s.out / s.out_end again, go on.
//     case BCJ2_NEED_MAIN ... BCJ2_NEED_RANGE: input r - BCJ2_NEED_MAIN ran dry; set
//       s.in[i] / s.in_end[i] to its next bytes and go on, or, when that stream has no more
//       bytes, the archive is damaged (a stream cut short).
//     case BCJ2_BAD_DATA: damaged.
//   }
// After BCJ2_DONE every input of a sound stream is used up to its last byte: bytes left
// over in one mean damage too (the caller checks, since only it knows the streams' ends).
#pragma once

#include <stdint.h>

enum Bcj2Input { BCJ2_MAIN = 0, BCJ2_CALL = 1, BCJ2_JUMP = 2, BCJ2_RANGE = 3, BCJ2_INPUTS = 4 };

enum Bcj2Result {
  BCJ2_DONE = 0,         // the whole output is written
  BCJ2_OUTPUT_FULL = 1,  // s.out reached s.out_end before the end
  BCJ2_NEED_MAIN = 2,    // BCJ2_NEED_MAIN + i: input i has no bytes left at s.in[i]
  BCJ2_NEED_CALL = 3,
  BCJ2_NEED_JUMP = 4,
  BCJ2_NEED_RANGE = 5,
  BCJ2_BAD_DATA = 6,     // the range-coded stream does not start as one
};

enum { BCJ2_PROBABILITIES = 2 + 256 };

struct Bcj2State {
  const uint8_t* in[BCJ2_INPUTS];      // set by the caller; the next byte of each input
  const uint8_t* in_end[BCJ2_INPUTS];  // set by the caller; the end of its current bytes
  uint8_t* out;                        // set by the caller; where the next byte goes
  uint8_t* out_end;                    // set by the caller; the end of the output buffer

  // Decoder's own state, set by bcj2_start.
  uint64_t remaining;   // output bytes still to come
  uint32_t position;    // output bytes written so far, modulo 2^32 (targets are relative to it)
  uint32_t range;       // range coder: the interval's width
  uint32_t code;        // range coder: the value read, relative to the interval
  uint32_t target;      // a target being read from the call or jump stream / being written
  uint8_t step;         // where a resumed call starts (internal)
  uint8_t count;        // bytes of the range coder's start or of `target` still to move
  uint8_t prev_byte;    // the output byte before the current one
  uint8_t opcode;       // the E8, E9 or 8x byte whose bit is being decoded
  uint16_t probabilities[BCJ2_PROBABILITIES];  // [prev_byte] for E8, [256] E9, [257] Jcc
};

// Gets `s` ready for one stream of `output_size` bytes (inputs and output unset).
void bcj2_start(Bcj2State* s, uint64_t output_size);
int bcj2_decode(Bcj2State* s);
