// The decoder's parts, shared by its source files and open to the tests: the stream state,
// the Huffman tables and their builder, the block routines and the fast path.
#pragma once

#include "codecs/inflate.h"
#include "codecs/stream_io.h"
#include "base/bytes.h"
#include "platform/platform.h"

// One entry of a Huffman lookup table.
struct HuffEntry {
  uint8_t op;      // OP_LITERAL, OP_END_OF_BLOCK, 0-13 extra bits, 17-31 link, OP_INVALID
  uint8_t bits;    // input bits the entry consumes; for a link the width of its own table
  uint16_t value;  // literal, code-length symbol, or base length/distance; for a link the
                   // index of the sub-table from the code's first-level table
};

enum HuffOp : uint8_t {
  OP_END_OF_BLOCK = 15,
  OP_LITERAL = 16,
  OP_LINK = 16,  // a link's op is OP_LINK + the sub-table's index width
  OP_INVALID = 99,
};

enum HuffResult { HUFF_OK = 0, HUFF_INCOMPLETE = 1, HUFF_OVERSUBSCRIBED = 2, HUFF_NO_MEMORY = 3 };

enum {
  MAX_CODE_BITS = 16,     // longest length the table builder counts
  MAX_SYMBOLS = 288,      // fixed literal/length code: the largest alphabet
  LITLEN_CODES = 286,     // dynamic limits on HLIT and HDIST
  DIST_CODES = 30,
  CODE_LENGTH_CODES = 19,
};

extern const uint16_t MASK_BITS[17];
extern const uint8_t CODE_LENGTH_ORDER[19];
extern const uint16_t LENGTH_BASE[31];
extern const uint8_t LENGTH_EXTRA[31];
extern const uint16_t DIST_BASE[30];
extern const uint8_t DIST_EXTRA[30];
// First-level widths of a dynamic block's tables: wide enough that binary data's longer
// literal and distance codes rarely go through a sub-table, whose extra load and branch
// cost more than filling the larger first level once per block.
extern const int32_t LITLEN_LOOKUP_BITS;  // 10
extern const int32_t DIST_LOOKUP_BITS;    // 8

// Stream state carried from block to block; the block routines work on local copies.
struct Inflater {
  uint16_t window_pos;      // next write position in the window, below WINDOW_SIZE between steps
  uint32_t bit_buffer;      // input bits not yet consumed, next bit in bit 0
  uint16_t bit_count;       // valid bits in bit_buffer, at most 23
  uint16_t byte_cell;       // where next_byte delivers; keeps its value when none is left
  uint16_t past_end_bits;   // top bits of bit_buffer fetched after the input ran out
  HuffEntry* tables[2];     // tables of the block under way (reachable if an unwind
                            // passes through; the next stream frees them)
};
extern Inflater inflater;

int inflate_block(int32_t* is_last);
int inflate_stored();
int inflate_fixed();
int inflate_dynamic();
int decode_codes(const HuffEntry* tl, const HuffEntry* td, int32_t bl, int32_t bd);
// `width`: requested first-level width on entry, actual on return. The tables of a code
// are one allocation; out of memory answers HUFF_NO_MEMORY with nothing allocated.
int build_huffman_table(const uint16_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                        const uint8_t* extra, HuffEntry** table, int32_t* width);
int free_huffman_table(HuffEntry* table);
void flush_window(uint32_t n);
// Copies a match into the window, splitting it at the window's end and flushing a full
// window on the way; answers the new write position.
uint32_t copy_match(uint32_t pos, uint32_t distance, uint32_t length);

// Little-endian machines (both stubs, the host) decode from the reader's buffer with
// loads of a machine word while it holds enough bytes; the result is that of the
// byte-at-a-time loop, which does the rest.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define INFLATE_FAST_PATH 1
enum { FAST_INPUT_LOW = -1, FAST_INPUT_MINIMUM = 16 };
// Switched off by the tests and the benchmark to run the plain loop alone.
extern bool inflate_fast_enabled;
// Answers 0 at the end of the block, 1 for an invalid code, FAST_INPUT_LOW when the
// reader's buffer ran low (state stored; the plain loop goes on). The bit buffer is a
// machine word: 64 bits on x86-64, 32 in the 32-bit stub.
int decode_codes_fast(const HuffEntry* tl, const HuffEntry* td, int32_t bl, int32_t bd);
#ifndef _WIN32
// The same loop with a 32-bit bit buffer, so that 64-bit hosts test and fuzz what the
// 32-bit stub runs. Chosen instead of the machine word while set.
extern bool inflate_fast_narrow;
#endif
#else
#define INFLATE_FAST_PATH 0
#endif

// 64-bit machines also copy the window's runs in wide steps and defer stored runs of
// in-memory streams; the 32-bit stub copies bytes, which keeps it small.
#if INFLATE_FAST_PATH && UINTPTR_MAX > 0xFFFFFFFFu
#define INFLATE_WIDE_COPIES 1

// Copies a run that does not overlap its source, 64 bytes a step: for runs of a few KiB
// this beats the C library's memcpy, whose string-move instruction is slow on some
// processors, and a size-optimised build would emit that instruction for a 64-byte block
// copy. x86-64 moves 16 bytes at once (SSE2 is part of it), other machines 8.
#if defined(__SSE2__)
inline void copy_run(uint8_t* dest, const uint8_t* src, uint32_t n) {
  typedef long long Lane __attribute__((vector_size(16), aligned(1)));
  for (; n >= 64; n -= 64, dest += 64, src += 64) {
    Lane a = *reinterpret_cast<const Lane*>(src), b = *reinterpret_cast<const Lane*>(src + 16);
    Lane c = *reinterpret_cast<const Lane*>(src + 32), d = *reinterpret_cast<const Lane*>(src + 48);
    *reinterpret_cast<Lane*>(dest) = a;
    *reinterpret_cast<Lane*>(dest + 16) = b;
    *reinterpret_cast<Lane*>(dest + 32) = c;
    *reinterpret_cast<Lane*>(dest + 48) = d;
  }
  for (; n >= 16; n -= 16, dest += 16, src += 16) *reinterpret_cast<Lane*>(dest) = *reinterpret_cast<const Lane*>(src);
  for (; n; --n) *dest++ = *src++;
}
#else
inline void copy_run(uint8_t* dest, const uint8_t* src, uint32_t n) {
  for (; n >= 64; n -= 64, dest += 64, src += 64) {
    uint64_t step[8];
    for (int i = 0; i < 8; ++i) __builtin_memcpy(&step[i], src + 8 * i, 8);
    for (int i = 0; i < 8; ++i) __builtin_memcpy(dest + 8 * i, &step[i], 8);
  }
  for (; n; --n) *dest++ = *src++;
}
#endif

// Stored runs in memory_mode: the packed bytes stay in place for the whole stream, so a
// run is only noted against its window range and goes to the sink straight from there;
// the window receives it only if something may read it later (a Huffman block, the end
// of the stream). Long runs of stored blocks are thus copied once instead of twice.
enum { DEFERRED_RUN_MINIMUM = 1024 };
// Whether a stored run of `run` bytes is noted instead of copied.
inline bool defers_stored_run(uint32_t run) {
  return memory_mode && inflate_fast_enabled && run >= DEFERRED_RUN_MINIMUM;
}
// Notes window[pos, pos + n) as holding src[0, n).
void defer_window_run(uint32_t pos, const uint8_t* src, uint32_t n);
// Forgets what the noted runs say about window[from, to), which is about to be written.
void overwrite_deferred(uint32_t from, uint32_t to);
bool window_has_deferred_runs();
// Copies the noted runs into the window and forgets them.
void settle_deferred_runs();
// Drops notes left by a stream that did not finish (their source is gone).
void drop_deferred_runs();
// flush_window for a window with noted runs.
void flush_window_deferred(uint32_t n);
#else
#define INFLATE_WIDE_COPIES 0

// One string move in the 32-bit stub: a few bytes of code and many times the speed of a
// byte loop for runs of kilobytes.
inline void copy_run(uint8_t* dest, const uint8_t* src, uint32_t n) {
#if defined(__i386__)
  __asm__ volatile("rep movsb" : "+D"(dest), "+S"(src), "+c"(n) : : "memory");
#else
  byte_copy(dest, src, n);
#endif
}

// Without wide copies no run is ever noted: these do nothing, and the calls vanish.
inline bool defers_stored_run(uint32_t) { return false; }
inline void defer_window_run(uint32_t, const uint8_t*, uint32_t) {}
inline void overwrite_deferred(uint32_t, uint32_t) {}
inline bool window_has_deferred_runs() { return false; }
inline void settle_deferred_runs() {}
inline void drop_deferred_runs() {}
inline void flush_window_deferred(uint32_t) {}
#endif
