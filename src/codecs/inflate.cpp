// The inflater: one raw DEFLATE stream at a time, from the input reader through the
// 64 KiB window into the output sink.
//
// Input is taken lazily: a routine that needs n bits fetches only the bytes that make up
// the shortfall, so a valid stream takes its own bytes and at most two more requests that
// find nothing (the look-ahead of its last symbol). Those requests answer 0 and the bits
// appended repeat the cell's last byte; they may be looked at but never consumed: a stream
// that consumes a bit past the end of its input is cut short with INFLATE_BAD_DATA, so
// damaged input can never make the output grow without end.
//
// Huffman blocks build their tables per block and free them before returning. On 64-bit
// hosts the symbol loop hands over to a fast path (inflate_fast.cpp) while the reader's
// buffer holds enough bytes; it gives back the whole bytes it did not use when it leaves.
// There, too, long stored runs of an in-memory stream go to the sink straight from the
// packed bytes and reach the window only when it may be read (inflate_deferred.cpp).
#include "codecs/inflate_internal.h"
#include "base/bytes.h"

#include "codecs/stream_io.h"

uint8_t* inflate_window;
Inflater inflater;

namespace {

const uint32_t FIXED_LITLEN_WIDTH = 7;
const uint32_t FIXED_DIST_WIDTH = 5;
const uint32_t CODE_LENGTH_WIDTH = 7;
const uint16_t REPEAT_PREVIOUS = 16, REPEAT_ZERO_SHORT = 17;
const uint32_t CACHE_LINE = 64, PREFETCH_BYTES = 512;


// Working copy of the bit state.
struct Bits {
  uint32_t buffer;
  uint32_t count;
  uint32_t past_end;  // top bits fetched after the input ran out
};

inline Bits load_bits() { return {inflater.bit_buffer, inflater.bit_count, inflater.past_end_bits}; }

inline void store_bits(const Bits& s) {
  inflater.bit_buffer = s.buffer;
  inflater.bit_count = uint16_t(s.count);
  inflater.past_end_bits = uint16_t(s.past_end);
}

// Fetches bytes until n bits (n <= 16) are valid. Once a request found nothing, every
// later byte sits above the filler and counts as past the end as well.
inline void need_bits(Bits& s, uint32_t n) {
  while (s.count < n) {
    if (next_byte(&inflater.byte_cell) == 0 || s.past_end) s.past_end += 8;
    s.buffer |= uint32_t(inflater.byte_cell) << s.count;
    s.count += 8;
  }
}

inline uint32_t peek_bits(const Bits& s, uint32_t n) { return s.buffer & MASK_BITS[n]; }

// False when the bits to consume reach past the end of the input.
inline bool drop_bits(Bits& s, uint32_t n) {
  if (n + s.past_end > s.count) return false;
  s.buffer >>= n;
  s.count -= n;
  return true;
}

// Decodes one symbol through a table chain; null when the code is empty or the bits
// select no symbol (or lie past the end of the input).
const HuffEntry* decode_symbol(Bits& s, const HuffEntry* table, uint32_t width) {
  if (!table) return nullptr;
  need_bits(s, width);
  const HuffEntry* e = table + peek_bits(s, width);
  while (e->op > OP_LITERAL) {
    if (e->op == OP_INVALID || !drop_bits(s, e->bits)) return nullptr;
    uint32_t t = e->op - OP_LINK;
    need_bits(s, t);
    e = table + e->value + peek_bits(s, t);
  }
  return drop_bits(s, e->bits) ? e : nullptr;
}

// Reads `op` extra bits and adds them to the entry's base; false past the end of input.
inline bool read_extra(Bits& s, const HuffEntry* e, uint32_t* out) {
  need_bits(s, e->op);
  *out = e->value + peek_bits(s, e->op);
  return drop_bits(s, e->op);
}

inline void free_block_tables() {
  for (HuffEntry*& t : inflater.tables) {
    free_huffman_table(t);
    t = nullptr;
  }
}

// The window's runs in and out: wide steps on 64-bit machines, one string move in the
// 32-bit stub (copy_run; every output byte and every stored byte passes here).
inline void copy_bytes(uint8_t* dest, const uint8_t* src, uint32_t n) { copy_run(dest, src, n); }

inline uint32_t put_window_byte(uint32_t pos, uint8_t byte) {
  inflate_window[pos++] = byte;
  if (pos == WINDOW_SIZE) {
    flush_window(WINDOW_SIZE);
    pos = 0;
  }
  return pos;
}

// Copies a run of input straight from the reader's buffer; valid only while the bit
// buffer is empty, when the plain loop would take exactly these bytes one per step.
uint32_t copy_stored_run(uint32_t pos, uint32_t* len) {
  uint32_t run = uint32_t(reader.in_count);
  if (run > *len) run = *len;
  if (run > WINDOW_SIZE - pos) run = WINDOW_SIZE - pos;
  if (defers_stored_run(run)) {
    // Nothing reads these bytes until the window flushes, after the decoder has gone on
    // past them: start fetching their head, and what follows them, now.
    for (uint32_t ahead = 0; ahead < PREFETCH_BYTES; ahead += CACHE_LINE) __builtin_prefetch(reader.in_pos + ahead);
    __builtin_prefetch(reader.in_pos + run);
    defer_window_run(pos, reader.in_pos, run);
  } else {
    if (window_has_deferred_runs()) overwrite_deferred(pos, pos + run);
    copy_bytes(inflate_window + pos, reader.in_pos, run);
  }
  reader.in_pos += run;
  reader.in_count -= int32_t(run);
  *len -= run;
  pos += run;
  if (pos == WINDOW_SIZE) {
    flush_window(WINDOW_SIZE);
    pos = 0;
  }
  return pos;
}

}  // namespace

namespace {

// An in-memory stream whose output filled the caller's buffer stops at the end of the
// block under way (its input bounds how far that goes) and is bad.
int inflate_blocks() {
  int32_t is_last = 0;
  do {
    int result = inflate_block(&is_last);
    if (result != INFLATE_OK) return result;
    if (sink.out_full) return INFLATE_BAD_DATA;
  } while (!is_last);
  flush_window(inflater.window_pos);
  return sink.out_full ? INFLATE_BAD_DATA : INFLATE_OK;
}

}  // namespace

int inflate_stream() {
  free_block_tables();  // left behind by a stream that an unwind interrupted
  inflater.window_pos = 0;
  inflater.bit_buffer = 0;
  inflater.bit_count = 0;
  inflater.past_end_bits = 0;
  sink.out_full = false;
  drop_deferred_runs();
  int result = inflate_blocks();
  settle_deferred_runs();  // the next stream may read anything this one wrote
  return result;
}

int inflate_buffer(const uint8_t* in, int32_t n, uint8_t* out, uint32_t room) {
  reader.in_pos = in;
  reader.in_count = n;
  sink.out_pos = out;
  sink.out_end = out + room;
  memory_mode = true;
  int result = inflate_stream();
  memory_mode = false;
  return result;
}

int inflate_block(int32_t* is_last) {
  Bits s = load_bits();
  need_bits(s, 1);
  *is_last = int32_t(peek_bits(s, 1));
  if (!drop_bits(s, 1)) return INFLATE_BAD_DATA;
  need_bits(s, 2);
  uint32_t type = peek_bits(s, 2);
  if (!drop_bits(s, 2)) return INFLATE_BAD_DATA;
  store_bits(s);
  if (type == 1 || type == 2) settle_deferred_runs();  // matches read the window
  switch (type) {
    case 2: return inflate_dynamic();
    case 0: return inflate_stored();
    case 1: return inflate_fixed();
    default: return INFLATE_BAD_FORMAT;
  }
}

int inflate_stored() {
  Bits s = load_bits();
  if (!drop_bits(s, s.count & 7)) return INFLATE_BAD_DATA;
  need_bits(s, 16);
  uint32_t len = peek_bits(s, 16);
  if (!drop_bits(s, 16)) return INFLATE_BAD_DATA;
  need_bits(s, 16);
  if (len != (~peek_bits(s, 16) & 0xFFFF)) return INFLATE_BAD_DATA;
  if (!drop_bits(s, 16)) return INFLATE_BAD_DATA;

  uint32_t pos = inflater.window_pos;
  while (len > 0) {
    if (s.count == 0 && s.past_end == 0 && reader.in_count > 0) {
      pos = copy_stored_run(pos, &len);
      continue;
    }
    need_bits(s, 8);
    uint8_t byte = uint8_t(peek_bits(s, 8));
    if (!drop_bits(s, 8)) return INFLATE_BAD_DATA;
    if (window_has_deferred_runs()) overwrite_deferred(pos, pos + 1);
    pos = put_window_byte(pos, byte);
    --len;
  }
  store_bits(s);
  inflater.window_pos = uint16_t(pos);
  return INFLATE_OK;
}

int inflate_fixed() {
  uint16_t lengths[MAX_SYMBOLS];
  uint32_t i = 0;
  for (; i < 144; ++i) lengths[i] = 8;
  for (; i < 256; ++i) lengths[i] = 9;
  for (; i < 280; ++i) lengths[i] = 7;
  for (; i < MAX_SYMBOLS; ++i) lengths[i] = 8;
  int32_t bl = FIXED_LITLEN_WIDTH;
  int result = build_huffman_table(lengths, MAX_SYMBOLS, 257, LENGTH_BASE, LENGTH_EXTRA,
                                   &inflater.tables[0], &bl);
  if (result != HUFF_OK) {
    free_block_tables();
    return result;
  }
  for (i = 0; i < DIST_CODES; ++i) lengths[i] = 5;
  int32_t bd = FIXED_DIST_WIDTH;
  result = build_huffman_table(lengths, DIST_CODES, 0, DIST_BASE, DIST_EXTRA,
                               &inflater.tables[1], &bd);
  if (result == HUFF_OVERSUBSCRIBED || result == HUFF_NO_MEMORY) {
    free_block_tables();
    return result;
  }
  result = decode_codes(inflater.tables[0], inflater.tables[1], bl, bd);
  free_block_tables();
  return result ? INFLATE_BAD_DATA : INFLATE_OK;
}

namespace {

// Reads the nl + nd code lengths of a dynamic block through the code-length table.
int read_code_lengths(uint16_t* lengths, uint32_t total) {
  int32_t width = CODE_LENGTH_WIDTH;
  int result = build_huffman_table(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr,
                                   nullptr, &inflater.tables[0], &width);
  if (result == HUFF_INCOMPLETE) {
    free_block_tables();
    return INFLATE_BAD_DATA;
  }
  if (result == HUFF_OVERSUBSCRIBED) return INFLATE_BAD_FORMAT;
  if (result == HUFF_NO_MEMORY) return INFLATE_NO_MEMORY;

  Bits s = load_bits();
  uint32_t index = 0;
  uint16_t previous = 0;
  while (index < total) {
    // The op is not examined: the only OP_INVALID entry a code-length table can hold is
    // the second pattern of a single one-bit code, and its value is that code's symbol.
    const HuffEntry* table = inflater.tables[0];
    if (!table) return INFLATE_BAD_DATA;
    need_bits(s, uint32_t(width));
    const HuffEntry* e = table + peek_bits(s, uint32_t(width));
    if (!drop_bits(s, e->bits)) return INFLATE_BAD_DATA;
    uint16_t symbol = e->value;
    if (symbol < REPEAT_PREVIOUS) {
      lengths[index++] = symbol;
      previous = symbol;
      continue;
    }
    uint32_t extra_bits = symbol == REPEAT_PREVIOUS ? 2 : symbol == REPEAT_ZERO_SHORT ? 3 : 7;
    uint32_t repeat = (symbol == REPEAT_PREVIOUS || symbol == REPEAT_ZERO_SHORT ? 3 : 11);
    need_bits(s, extra_bits);
    repeat += peek_bits(s, extra_bits);
    if (!drop_bits(s, extra_bits)) return INFLATE_BAD_DATA;
    uint16_t stored = symbol == REPEAT_PREVIOUS ? previous : 0;
    if (symbol != REPEAT_PREVIOUS) previous = 0;
    if (index + repeat > total) return INFLATE_BAD_DATA;
    while (repeat--) lengths[index++] = stored;
  }
  store_bits(s);
  free_block_tables();
  return INFLATE_OK;
}

}  // namespace

// What a failed literal/length or distance table of a dynamic block means for the stream.
static int block_table_failure(int result) {
  if (result == HUFF_NO_MEMORY) return INFLATE_NO_MEMORY;
  return result == HUFF_INCOMPLETE ? INFLATE_BAD_DATA : INFLATE_BAD_FORMAT;
}

int inflate_dynamic() {
  Bits s = load_bits();
  need_bits(s, 5);
  uint32_t nl = 257 + peek_bits(s, 5);
  if (!drop_bits(s, 5)) return INFLATE_BAD_DATA;
  need_bits(s, 5);
  uint32_t nd = 1 + peek_bits(s, 5);
  if (!drop_bits(s, 5)) return INFLATE_BAD_DATA;
  need_bits(s, 4);
  uint32_t nb = 4 + peek_bits(s, 4);
  if (!drop_bits(s, 4)) return INFLATE_BAD_DATA;
  if (nl > LITLEN_CODES || nd > DIST_CODES) return INFLATE_BAD_DATA;

  uint16_t lengths[LITLEN_CODES + DIST_CODES];
  uint32_t j = 0;
  for (; j < nb; ++j) {
    need_bits(s, 3);
    lengths[CODE_LENGTH_ORDER[j]] = uint16_t(peek_bits(s, 3));
    if (!drop_bits(s, 3)) return INFLATE_BAD_DATA;
  }
  for (; j < CODE_LENGTH_CODES; ++j) lengths[CODE_LENGTH_ORDER[j]] = 0;
  store_bits(s);

  int result = read_code_lengths(lengths, nl + nd);
  if (result != INFLATE_OK) {
    free_block_tables();
    return result;
  }

  int32_t bl = LITLEN_LOOKUP_BITS;
  result = build_huffman_table(lengths, nl, 257, LENGTH_BASE, LENGTH_EXTRA, &inflater.tables[0], &bl);
  if (result != HUFF_OK) {
    free_block_tables();
    return block_table_failure(result);
  }
  int32_t bd = DIST_LOOKUP_BITS;
  result = build_huffman_table(lengths + nl, nd, 0, DIST_BASE, DIST_EXTRA, &inflater.tables[1], &bd);
  if (result != HUFF_OK) {
    free_block_tables();
    return block_table_failure(result);
  }
  result = decode_codes(inflater.tables[0], inflater.tables[1], bl, bd);
  free_block_tables();
  return result ? INFLATE_BAD_DATA : INFLATE_OK;
}

int decode_codes(const HuffEntry* tl, const HuffEntry* td, int32_t bl, int32_t bd) {
  Bits s = load_bits();
  uint32_t pos = inflater.window_pos;
  for (;;) {
#if INFLATE_FAST_PATH
    if (inflate_fast_enabled && s.past_end == 0 && reader.in_count >= FAST_INPUT_MINIMUM) {
      store_bits(s);
      inflater.window_pos = uint16_t(pos);
      int result = decode_codes_fast(tl, td, bl, bd);
      if (result != FAST_INPUT_LOW) return result;
      s = load_bits();
      pos = inflater.window_pos;
    }
#endif
    const HuffEntry* e = decode_symbol(s, tl, uint32_t(bl));
    if (!e) return 1;
    if (e->op == OP_LITERAL) {
      pos = put_window_byte(pos, uint8_t(e->value));
      continue;
    }
    if (e->op == OP_END_OF_BLOCK) {
      store_bits(s);
      inflater.window_pos = uint16_t(pos);
      return 0;
    }
    uint32_t length, distance;
    if (!read_extra(s, e, &length)) return 1;
    e = decode_symbol(s, td, uint32_t(bd));
    if (!e || !read_extra(s, e, &distance)) return 1;
    pos = copy_match(pos, distance, length);
  }
}

uint32_t copy_match(uint32_t pos, uint32_t distance, uint32_t length) {
  uint8_t* window = inflate_window;
  uint32_t d = (pos - distance) & 0xFFFF;
  while (length) {
    d &= WINDOW_SIZE - 1;
    uint32_t e = WINDOW_SIZE - (d > pos ? d : pos);
    if (e > length) e = length;
    length -= e;
    do window[pos++] = window[d++];
    while (--e);
    if (pos == WINDOW_SIZE) {
      flush_window(WINDOW_SIZE);
      pos = 0;
    }
  }
  return pos;
}

void flush_window(uint32_t n) {
  if (window_has_deferred_runs()) {
    flush_window_deferred(n);
    return;
  }
  put_to_sink(inflate_window, n);
}

void put_to_sink(const uint8_t* src, uint32_t left) {
  // In memory_mode the pieces land one behind the other, so the run goes in one copy and
  // the pieces only count. The caller's buffer is the only bound there, whatever the
  // packed bytes say: what would pass its end is dropped and the stream counts as bad.
  bool copied = memory_mode;
  if (copied) {
    uint32_t room = uint32_t(sink.out_end - sink.out_pos);
    if (left > room) {
      left = room;
      sink.out_full = true;
    }
    copy_bytes(sink.out_pos, src, left);
  }
  while (left > 0) {
    uint32_t piece = PIECE_SIZE - uint32_t(sink.out_count);
    if (piece > left) piece = left;
    if (!copied) copy_bytes(sink.out_pos, src, piece);
    sink.out_pos += piece;
    sink.out_count += int32_t(piece);
    if (sink.out_count == PIECE_SIZE) sink_flush();
    left -= piece;
    src += piece;
  }
}
