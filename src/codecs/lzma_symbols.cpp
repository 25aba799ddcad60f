// The LZMA symbol loop: literals, matches and repeated matches, decoded with the range
// coder's state, the window position and the repeat distances in locals.
//
// Why it is fast without being large: the caller guarantees INPUT_MARGIN readable bytes
// behind in_limit, more than one symbol can take, so the loop checks the input once per
// symbol instead of at every bit; the output is checked once per symbol too (a match is
// cut at out_limit and its rest kept in lzma.pending). Distances are checked against the
// bytes since the dictionary reset when a match starts, so copies never test their source.
#include "codecs/lzma_internal.h"

namespace {

#define ALWAYS_INLINE inline __attribute__((always_inline))

}  // namespace

// The loop is compiled for speed in the size-optimised 64-bit stub, whose file has room for
// it: a few per cent against liblzma. The 32-bit stub keeps those bytes. (Clang, the host's
// compiler, has no per-function level and uses the file's.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LOOP_SPEED __attribute__((optimize("O2")))
#else
#define LOOP_SPEED
#endif

namespace {

// The range coder's working copy; `in` is the next input byte.
struct Rc {
  uint32_t range, code;
  const uint8_t* in;
};

// One bit with an adaptive probability; the range takes in a byte after the bit when it
// fell below RANGE_TOP (so a stream's last byte is taken by its last bit).
ALWAYS_INLINE uint32_t bit(Rc& rc, uint16_t* p) {
  uint32_t prob = *p;
  uint32_t bound = (rc.range >> PROB_BITS) * prob;
  uint32_t b;
  if (rc.code < bound) {
    rc.range = bound;
    *p = uint16_t(prob + (((1u << PROB_BITS) - prob) >> MOVE_BITS));
    b = 0;
  } else {
    rc.range -= bound;
    rc.code -= bound;
    *p = uint16_t(prob - (prob >> MOVE_BITS));
    b = 1;
  }
  if (rc.range < RANGE_TOP) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
  return b;
}

// The same bit without a branch on its value, for the literals' bits, which no predictor
// guesses well: the range, the code and the probability are each chosen arithmetically.
// For a 1 the probability moves by (31 - prob) >> 5 (rounding down), which is exactly
// -(prob >> 5).
ALWAYS_INLINE uint32_t literal_bit(Rc& rc, uint16_t* p) {
  uint32_t prob = *p;
  uint32_t bound = (rc.range >> PROB_BITS) * prob;
  uint32_t b = rc.code >= bound;
  uint32_t mask = 0u - b;
  rc.range = (bound & ~mask) | ((rc.range - bound) & mask);
  rc.code -= bound & mask;
  int32_t target = int32_t(31 + (((1u << PROB_BITS) - 31) & ~mask));
  *p = uint16_t(int32_t(prob) + ((target - int32_t(prob)) >> MOVE_BITS));
  if (rc.range < RANGE_TOP) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
  return b;
}

// A bit tree of `bits` levels, most significant bit first; probs[1..] are its nodes.
ALWAYS_INLINE uint32_t tree(Rc& rc, uint16_t* probs, uint32_t bits) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < bits; ++i) m = (m << 1) | bit(rc, probs + m);
  return m - (1u << bits);
}

// The same tree read least significant bit first.
ALWAYS_INLINE uint32_t reverse_tree(Rc& rc, uint16_t* probs, uint32_t bits) {
  uint32_t m = 1, symbol = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t b = bit(rc, probs + m);
    m = (m << 1) | b;
    symbol |= b << i;
  }
  return symbol;
}

// A match length less MATCH_LEN_MIN: 0-7, 8-15 or 16-271, through one tree loop.
ALWAYS_INLINE uint32_t length(Rc& rc, uint16_t* probs, uint32_t pos_state) {
  uint32_t base = 0, bits = 3;
  uint16_t* tree_probs = probs + LEN_LOW + pos_state * 8;
  if (bit(rc, probs + LEN_CHOICE)) {
    base = 8;
    tree_probs += LEN_MID - LEN_LOW;
    if (bit(rc, probs + LEN_CHOICE2)) {
      base = 16;
      bits = 8;
      tree_probs = probs + LEN_HIGH;
    }
  }
  return base + tree(rc, tree_probs, bits);
}

// A new distance less one; END_MARKER_DISTANCE is the end marker. Slots 4-13 code their
// low bits with a reverse tree of their own, higher slots with direct bits and then the
// align tree for the lowest four; one reverse-tree loop serves both.
ALWAYS_INLINE uint32_t distance(Rc& rc, uint16_t* probs, uint32_t len) {
  uint32_t len_state = len < 3 ? len : 3;
  uint32_t slot = tree(rc, probs + POS_SLOT + (len_state << 6), 6);
  if (slot < 4) return slot;
  uint32_t direct = (slot >> 1) - 1;
  uint32_t dist = (2 | (slot & 1)) << direct;
  uint16_t* reverse_probs = probs + SPEC_POS + dist - slot;
  if (slot >= END_POS_MODEL_INDEX) {
    // Direct bits have probability one half: halve the range and compare.
    uint32_t high = 0;
    for (direct -= ALIGN_BITS; direct; --direct) {
      rc.range >>= 1;
      rc.code -= rc.range;
      uint32_t t = 0 - (rc.code >> 31);  // all ones when the bit is 0
      rc.code += rc.range & t;
      high = (high << 1) + (t + 1);
      if (rc.range < RANGE_TOP) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in++;
      }
    }
    dist += high << ALIGN_BITS;
    reverse_probs = probs + ALIGN;
    direct = ALIGN_BITS;
  }
  return dist + reverse_tree(rc, reverse_probs, direct);
}

ALWAYS_INLINE uint32_t next_literal_state(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

}  // namespace

LOOP_SPEED int decode_symbols(const uint8_t** in, const uint8_t* in_limit, uint8_t* out_limit) {
  Rc rc{lzma.range, lzma.code, *in};
  uint8_t* out = lzma.out;
  uint32_t state = lzma.state, prev = lzma.prev_byte;
  uint32_t rep0 = lzma.rep[0], rep1 = lzma.rep[1], rep2 = lzma.rep[2], rep3 = lzma.rep[3];
  uint16_t* const probs = lzma.probs;
  const uint32_t lc = lzma.lc, lp_mask = lzma.lp_mask, pb_mask = lzma.pb_mask;
  uint8_t* const window = lzma.window;
  uint8_t* const window_end = lzma.window_end;
  const uintptr_t window_size = uintptr_t(lzma.window_end - window);
  const uintptr_t origin = lzma.origin;
  const uint32_t dictionary = lzma.dictionary;
  const bool full = lzma.full;
  int status = RUN_ON;

  // The caller guarantees the first symbol input; out_limit == out asks for the marker.
  do {
    uint32_t pos = uint32_t(uintptr_t(out) - origin);
    uint32_t pos_state = pos & pb_mask;
    if (!bit(rc, probs + IS_MATCH + (state << 4) + pos_state)) {
      if (out == out_limit) {  // a run for the end marker alone
        status = RUN_BAD;
        break;
      }
      uint16_t* lit = probs + LITERAL +
                      LITERAL_CODER_SIZE * (((pos & lp_mask) << lc) + (prev >> (8 - lc)));
      // After a match the byte at rep0 steers the probabilities (the upper 512) until a
      // bit differs from it; `offset` is 0x100 while they agree, 0 after (and for plain
      // literals), so one loop decodes both kinds.
      uint32_t symbol = 1;
      if (state < 7) {
        do symbol = (symbol << 1) | literal_bit(rc, lit + symbol);
        while (symbol < 0x100);
      } else {
        const uint8_t* m = out - rep0 - 1;
        if (m < window) m += window_size;
        uint32_t match = *m, offset = 0x100;
        do {
          match <<= 1;
          uint32_t match_bit = match & offset;
          uint32_t b = literal_bit(rc, lit + offset + match_bit + symbol);
          symbol = (symbol << 1) | b;
          offset &= b ? match_bit : ~match_bit;
        } while (symbol < 0x100);
      }
      prev = symbol & 0xFF;
      *out++ = uint8_t(prev);
      state = next_literal_state(state);
      continue;  // to the loop's condition
    }
    uint32_t len;
    uint16_t* len_probs = probs + MATCH_LEN;
    bool repeated = bit(rc, probs + IS_REP + state);
    if (repeated) {
      if (!bit(rc, probs + IS_REP_G0 + state)) {
        if (!bit(rc, probs + IS_REP0_LONG + (state << 4) + pos_state)) {
          // A single byte from rep0.
          state = state < 7 ? 9 : 11;
          len = 1;
          goto copy;
        }
      } else {
        uint32_t dist;
        if (!bit(rc, probs + IS_REP_G1 + state)) {
          dist = rep1;
        } else {
          if (!bit(rc, probs + IS_REP_G2 + state)) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len_probs = probs + REP_LEN;
      state = state < 7 ? 8 : 11;
    } else {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = state < 7 ? 7 : 10;
    }
    len = length(rc, len_probs, pos_state);
    if (!repeated) {
      rep0 = distance(rc, probs, len);
      if (rep0 == END_MARKER_DISTANCE) {
        status = RUN_MARKER;
        break;
      }
    }
    len += MATCH_LEN_MIN;
  copy:
    // The source must lie after the dictionary reset and within the dictionary; and a
    // run for the end marker alone has no room.
    if (rep0 >= (full ? dictionary : uint32_t(uintptr_t(out) - origin)) || out == out_limit) {
      status = RUN_BAD;
      break;
    }
    {
      uint32_t room = uint32_t(out_limit - out);
      if (len > room) {
        lzma.pending = len - room;
        len = room;
      }
      const uint8_t* src = out - rep0 - 1;
      if (src >= window && rep0 >= 7 && uintptr_t(window_end - out) >= len + 8u) {
        // 8 bytes a step: each reads bytes at least 8 behind, already final, and the
        // last may write up to 7 past the match, into output not yet decoded (the window
        // is larger than the dictionary, so no history lies there).
        uint8_t* end = out + len;
        do {
          uint64_t step;
          __builtin_memcpy(&step, src, 8);
          __builtin_memcpy(out, &step, 8);
          out += 8;
          src += 8;
        } while (out < end);
        out = end;
        prev = out[-1];
        continue;
      }
      if (src < window) src += window_size;
      uint32_t to_end = uint32_t(window_end - src);
      if (len > to_end) {
        // The source runs over the window's end: its rest is at the window's start.
        len -= to_end;
        do *out++ = *src++;
        while (--to_end);
        src = window;
      }
      do *out++ = *src++;
      while (--len);
      prev = out[-1];
    }
  } while (out < out_limit && rc.in < in_limit);
  lzma.range = rc.range;
  lzma.code = rc.code;
  *in = rc.in;
  lzma.out = out;
  lzma.state = state;
  lzma.prev_byte = prev;
  lzma.rep[0] = rep0;
  lzma.rep[1] = rep1;
  lzma.rep[2] = rep2;
  lzma.rep[3] = rep3;
  return status;
}
