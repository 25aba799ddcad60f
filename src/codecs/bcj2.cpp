// The BCJ2 decoder as a resumable state machine. Copying the main stream is the hot path:
// bytes pass until one is an E8 (CALL), an E9 (JMP) or an 8x after 0F (Jcc). Then one bit
// from the range coder (11-bit probabilities, as LZMA's) says whether its target was taken
// out; if so, 4 big-endian bytes from the call stream (E8) or the jump stream (the others)
// give the absolute target, written back relative to the end of the instruction,
// little-endian. Every step that needs a byte it may not have yet stores where it stands
// and answers which input to refill. The range coder normalises before a bit, not after
// it, so that it never waits for a byte it may not need; at the end it takes the byte the
// last bit's normalisation wants, so that a whole stream is read to its end.
#include "codecs/bcj2.h"

namespace {

enum Step : uint8_t {
  STEP_START,   // reading the range coder's first 5 bytes
  STEP_COPY,    // copying the main stream
  STEP_BIT,     // decoding the bit of `opcode`
  STEP_READ,    // reading the target, from the call stream (E8) or the jump stream
  STEP_WRITE,   // writing the target, relative
  STEP_FINISH,  // the output is complete: the range coder's last normalisation
};

enum {
  RANGE_START_BYTES = 5,
  TARGET_BYTES = 4,
  PROBABILITY_BITS = 11,
  PROBABILITY_HALF = 1 << (PROBABILITY_BITS - 1),
  MOVE_BITS = 5,
  PROB_E9 = 256,
  PROB_JCC = 257,
};
const uint32_t RANGE_TOP = 1u << 24;

bool is_jump(uint8_t prev, uint8_t b) {
  return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

// Copies main-stream bytes up to and with the next opcode. Answers -1 to go on (at an
// opcode, or the output complete), else why it stopped: BCJ2_NEED_MAIN, BCJ2_OUTPUT_FULL.
int copy_main(Bcj2State* s) {
  const uint8_t* in = s->in[BCJ2_MAIN];
  uint8_t* out = s->out;
  uint64_t room = s->out_end - out, have = s->in_end[BCJ2_MAIN] - in;
  uint64_t n = s->remaining < room ? s->remaining : room;
  bool main_short = have < n;
  if (main_short) n = have;
  uint8_t prev = s->prev_byte;
  const uint8_t* stop = in + n;
  bool at_opcode = false;
  while (in != stop) {
    uint8_t b = *in++;
    *out++ = b;
    if (is_jump(prev, b)) {
      s->opcode = b;
      s->step = STEP_BIT;
      at_opcode = true;
      break;
    }
    prev = b;
  }
  uint32_t done = uint32_t(out - s->out);
  s->in[BCJ2_MAIN] = in;
  s->out = out;
  s->position += done;
  s->remaining -= done;
  s->prev_byte = prev;
  if (!s->remaining)
    s->step = STEP_FINISH;  // an opcode as the last byte has no bit
  else if (!at_opcode)
    return main_short ? BCJ2_NEED_MAIN : BCJ2_OUTPUT_FULL;
  return -1;
}

// Takes the range coder's next byte when its range needs one; false when it has none.
bool normalize(Bcj2State* s) {
  if (s->range >= RANGE_TOP) return true;
  if (s->in[BCJ2_RANGE] == s->in_end[BCJ2_RANGE]) return false;
  s->range <<= 8;
  s->code = s->code << 8 | *s->in[BCJ2_RANGE]++;
  return true;
}

// One bit with probability *p; -1 before it when the range stream has no byte.
int decode_bit(Bcj2State* s, uint16_t* p) {
  if (!normalize(s)) return -1;
  uint32_t bound = (s->range >> PROBABILITY_BITS) * *p;
  if (s->code < bound) {
    s->range = bound;
    *p = uint16_t(*p + (((1u << PROBABILITY_BITS) - *p) >> MOVE_BITS));
    return 0;
  }
  s->range -= bound;
  s->code -= bound;
  *p = uint16_t(*p - (*p >> MOVE_BITS));
  return 1;
}

}  // namespace

void bcj2_start(Bcj2State* s, uint64_t output_size) {
  s->remaining = output_size;
  s->position = 0;
  s->range = ~0u;
  s->code = 0;
  s->step = STEP_START;
  s->count = RANGE_START_BYTES;
  s->prev_byte = 0;
  for (uint16_t& p : s->probabilities) p = PROBABILITY_HALF;
}

int bcj2_decode(Bcj2State* s) {
  for (;;) {
    switch (s->step) {
      case STEP_COPY: {
        int r = copy_main(s);
        if (r >= 0) return r;
        break;
      }
      case STEP_BIT: {
        uint8_t op = s->opcode;
        uint32_t index = s->prev_byte;
        if (op != 0xE8) index = op == 0xE9 ? PROB_E9 : PROB_JCC;
        uint16_t* p = s->probabilities + index;
        int bit = decode_bit(s, p);
        if (bit < 0) return BCJ2_NEED_RANGE;
        s->prev_byte = op;
        s->step = bit ? STEP_READ : STEP_COPY;
        s->count = TARGET_BYTES;
        break;
      }
      case STEP_START:
      case STEP_READ: {
        // Big-endian values: the range coder's first 5 bytes, or a target.
        bool start = s->step == STEP_START;
        int from = start ? BCJ2_RANGE : s->opcode == 0xE8 ? BCJ2_CALL : BCJ2_JUMP;
        uint32_t* into = start ? &s->code : &s->target;
        for (; s->count; --s->count) {
          if (s->in[from] == s->in_end[from]) return BCJ2_NEED_MAIN + from;
          // The range encoder's first byte is always 0 (only its start counts 5 bytes).
          if (s->count == RANGE_START_BYTES && *s->in[from]) return BCJ2_BAD_DATA;
          *into = *into << 8 | *s->in[from]++;
        }
        if (start) {
          s->step = s->remaining ? STEP_COPY : STEP_FINISH;
          break;
        }
        s->target -= s->position + TARGET_BYTES;
        s->prev_byte = uint8_t(s->target >> 24);
        s->step = STEP_WRITE;
        s->count = TARGET_BYTES;
        break;
      }
      case STEP_WRITE:
        // The stream may end inside the target: its output is cut there.
        for (; s->count && s->remaining; --s->count) {
          if (s->out == s->out_end) return BCJ2_OUTPUT_FULL;
          *s->out++ = uint8_t(s->target >> 8 * (TARGET_BYTES - s->count));
          ++s->position;
          --s->remaining;
        }
        s->step = s->remaining ? STEP_COPY : STEP_FINISH;
        break;
      case STEP_FINISH:
        return normalize(s) ? BCJ2_DONE : BCJ2_NEED_RANGE;
    }
  }
}
