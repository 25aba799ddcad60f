// Fast symbol loop of the inflater for little-endian machines. Same tables, same results
// as decode_codes; it differs only in how input reaches the bit buffer, a machine word:
//   - one unaligned word load tops the buffer up to at least word size - 8 bits. With 64
//     bits that is 56, enough for the longest literal/length code, its extra bits, the
//     longest distance code and its extra bits (15 + 5 + 15 + 13 = 48): one load per
//     symbol. With 32 bits it is 24, enough for a length (15 + 5) or a distance code
//     (15): the 32-bit stub loads again before the distance and, when its extra bits
//     need more, before those; no symbol needs an input test either way;
//   - it runs only while the reader's buffer holds the bytes of a whole symbol's loads,
//     so it never sees the end of the input, and when it leaves it gives back every whole
//     byte it took but did not consume: the plain loop then takes them again exactly as
//     it would have;
//   - with a 64-bit word a literal is followed by a look at the next code: up to three
//     literals are taken from the same load;
//   - matches that do not wrap around the window copy 8 bytes at a time, whole steps
//     only, over the bytes past them, which no distance reaches (periods of 1 to 7
//     bytes once the period is laid out).
#include "codecs/inflate_internal.h"

#if INFLATE_FAST_PATH
#include "codecs/stream_io.h"

bool inflate_fast_enabled = true;
#ifndef _WIN32
bool inflate_fast_narrow = false;
#endif

namespace {

template <typename Word>
inline Word load_word(const uint8_t* p) {
  Word v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The bit buffer `b` holding `k` valid bits, topped up from `in` to at least word size - 8
// bits: bits above k already hold the following input, so OR-ing it in again is harmless,
// and k + 8 * ((word bits - 1 - k) / 8) is exactly k | (word bits - 8) for k below it.
template <typename Word>
__attribute__((always_inline)) inline void refill(Word& b, uint32_t& k, const uint8_t*& in) {
  const uint32_t word_bits = sizeof(Word) * 8;
  b |= load_word<Word>(in) << k;
  in += (word_bits - 1 - k) >> 3;
  k |= word_bits - 8;
}

inline uint64_t load64(const uint8_t* p) { return load_word<uint64_t>(p); }
inline void store64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }
inline void copy8(uint8_t* d, const uint8_t* s) { store64(d, load64(s)); }
template <typename Word>
inline Word low_bits(Word v, uint32_t n) { return v & ((Word(1) << n) - 1); }

// A match that fits in the window before its end, from `distance` bytes back or, when
// the distance reaches around the window's end, from `src` ahead of dst. It copies two
// 8-byte steps and then whole steps to the match's end, with no tail to finish: up to 15
// bytes past the match are written. Those bytes lie more than MAX_DISTANCE back from
// everything decoded after (the window is twice that) or in its extra bytes, so no later
// match reads them before they are written again; nor can they reach a source ahead of
// dst, at least WINDOW_SIZE - MAX_DISTANCE away. Most matches are short enough that no
// branch depends on their length. Each step reads only bytes already final when the
// source is at least 8 bytes behind or wholly ahead; a period of fewer than 8 bytes is
// laid out one byte at a time over the first 8, after which the same bytes repeat at the
// smallest multiple of the period from 8 on.
__attribute__((always_inline)) inline void copy_in_window(uint8_t* dst, const uint8_t* src, uint32_t distance,
                                                          uint32_t len) {
  if (src < dst && distance < 8) {
    static const uint8_t PERIOD_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    for (uint32_t i = 0; i < 8; ++i) dst[i] = src[i];
    src = dst - PERIOD_STEP[distance];
  } else {
    copy8(dst, src);
  }
  copy8(dst + 8, src + 8);
  for (uint32_t i = 16; i < len; i += 8) copy8(dst + i, src + i);
}

// Follows link entries from `e` in the first-level table `root` down to the symbol's
// entry, consuming the bits of each level and then the entry's own; null for a bit
// pattern that no symbol of the code uses.
template <typename Word>
__attribute__((always_inline)) inline const HuffEntry* resolve_entry(const HuffEntry* root, const HuffEntry* e,
                                                                     Word& b, uint32_t& k) {
  uint32_t op = e->op;
  while (op > OP_LITERAL) {
    if (op == OP_INVALID) return nullptr;
    b >>= e->bits;
    k -= e->bits;
    e = root + e->value + low_bits(b, op - OP_LINK);
    op = e->op;
  }
  b >>= e->bits;
  k -= e->bits;
  return e;
}

inline uint32_t put_literal(uint8_t* window, uint32_t pos, uint32_t value) {
  window[pos++] = uint8_t(value);
  if (pos == WINDOW_SIZE) {
    flush_window(WINDOW_SIZE);
    pos = 0;
  }
  return pos;
}

// The entry a block without distance codes finds for every distance: none is valid.
const HuffEntry NO_DISTANCES = {OP_INVALID, 0, 0};

template <typename Word>
int decode_codes_word(const HuffEntry* tl, const HuffEntry* td, int32_t bl, int32_t bd) {
  // A 64-bit word takes one load per symbol; a 32-bit word up to three, each advancing
  // `in` by at most 3 bytes before the next reads 4.
  const bool one_load = sizeof(Word) == 8;
  const int32_t margin = one_load ? 8 : 12;
  if (!tl) return 1;
  if (!td) td = &NO_DISTANCES;  // bd is 0: every distance looks up this entry
  const uint8_t* in = reader.in_pos;
  const uint8_t* const in_start = in;
  const uint8_t* const in_last = in + reader.in_count - margin;
  Word b = inflater.bit_buffer;
  uint32_t k = inflater.bit_count;
  uint8_t* const window = inflate_window;
  uint32_t pos = inflater.window_pos;
  const Word lmask = MASK_BITS[bl];
  const Word dmask = MASK_BITS[bd];
  int result = FAST_INPUT_LOW;
  const HuffEntry* e;

  // The next symbol's first-level entry is looked up as soon as its bits are in the
  // buffer, before the current symbol's output is written, so that the load does not
  // wait behind a mispredicted branch of a copy. A refill only adds bits above those,
  // so an entry looked up before it stays right. After a refill the word holds a whole
  // word of input, of which k bits are counted: a 64-bit word still holds 16 bits after
  // the longest match, more than a first-level index, a 32-bit word not always.
  if (in > in_last) goto leave;
  refill(b, k, in);
  e = tl + (b & lmask);
  for (;;) {
    uint32_t op = e->op;
    if (op == OP_LITERAL) {
      b >>= e->bits;
      k -= e->bits;
      uint32_t value = e->value;
      e = tl + (b & lmask);
      pos = put_literal(window, pos, value);
      // A 64-bit word still holds at least 56 - 10 bits: two more first-level literals
      // come from the same load.
      if (one_load && e->op == OP_LITERAL) {
        b >>= e->bits;
        k -= e->bits;
        value = e->value;
        e = tl + (b & lmask);
        pos = put_literal(window, pos, value);
        if (e->op == OP_LITERAL) {
          b >>= e->bits;
          k -= e->bits;
          value = e->value;
          e = tl + (b & lmask);
          pos = put_literal(window, pos, value);
        }
      }
      goto next;
    }
    e = resolve_entry(tl, e, b, k);
    if (!e) {
      result = 1;
      goto leave;
    }
    op = e->op;
    if (op == OP_LITERAL) {
      pos = put_literal(window, pos, e->value);
      e = tl + (b & lmask);
      goto next;
    }
    if (op == OP_END_OF_BLOCK) {
      result = 0;
      goto leave;
    }
    {
      uint32_t length = e->value + uint32_t(low_bits(b, op));
      b >>= op;
      k -= op;

      if (!one_load) refill(b, k, in);
      e = resolve_entry(td, td + (b & dmask), b, k);
      if (!e) {
        result = 1;
        goto leave;
      }
      op = e->op;
      if (!one_load && op > k) refill(b, k, in);
      uint32_t distance = e->value + uint32_t(low_bits(b, op));
      b >>= op;
      k -= op;
      e = tl + (b & lmask);

      uint32_t d = (pos - distance) & (WINDOW_SIZE - 1);
      // Neither the match nor its source crosses the window's end.
      if (pos + length <= WINDOW_SIZE && d + length <= WINDOW_SIZE) {
        copy_in_window(window + pos, window + d, distance, length);
        pos += length;
        if (pos == WINDOW_SIZE) {
          flush_window(WINDOW_SIZE);
          pos = 0;
        }
      } else {
        pos = copy_match(pos, distance, length);
      }
    }
  next:
    if (in > in_last) break;
    refill(b, k, in);
    if (!one_load) e = tl + (b & lmask);
  }

leave : {
  // Give back the whole bytes taken here and not consumed; bytes that were in the
  // buffer before this call came from an earlier piece and stay.
  uint32_t taken = uint32_t(in - in_start);
  uint32_t back = k >> 3;
  if (back > taken) back = taken;
  in -= back;
  k -= back * 8;
  reader.in_count -= int32_t(in - in_start);
  reader.in_pos = in;
  inflater.bit_buffer = uint32_t(low_bits(b, k));
  inflater.bit_count = uint16_t(k);
  inflater.window_pos = uint16_t(pos);
  return result;
}
}

}  // namespace

int decode_codes_fast(const HuffEntry* tl, const HuffEntry* td, int32_t bl, int32_t bd) {
#ifndef _WIN32
  if (inflate_fast_narrow) return decode_codes_word<uint32_t>(tl, td, bl, bd);
#endif
  return decode_codes_word<uintptr_t>(tl, td, bl, bd);
}

#endif
