// Shared pieces of the inflater tests: zlib as the reference compressor, sample data,
// a bit writer for hand-made streams, and one call that inflates a buffer in memory_mode.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate_internal.h"
#include "codecs/inflate_loop.h"
#include "extract/reader.h"
#include "extract/sink.h"

namespace inflate_test {

using Bytes = std::vector<uint8_t>;

// Raw deflate (no wrapper) with zlib.
inline Bytes zlib_deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                          int window_bits = 15) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy) != Z_OK) abort();
  Bytes out(deflateBound(&z, uLong(data.size())) + 64);
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes text_data(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ",   "extract ", "folder ",  "window ", "of ",
                                      "a ",     "file ",    "archive ", "disk ",   "\n",
                                      "bytes ", "and ",     "to ",      "Vellox ", ", "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(n);
  return out;
}

// Records of small integers with repeats and noise: matches of many lengths and distances.
inline Bytes binary_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    uint32_t kind = rng() % 4;
    if (kind == 0) {
      uint32_t v = rng() % 512;
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    } else if (kind == 1 && out.size() > 64) {
      size_t from = out.size() - 1 - rng() % (out.size() < 40000 ? out.size() - 1 : 40000);
      size_t len = 3 + rng() % 300;
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
    } else if (kind == 2) {
      out.push_back(uint8_t(rng()));
    } else {
      out.insert(out.end(), 1 + rng() % 20, uint8_t(rng() % 4));
    }
  }
  out.resize(n);
  return out;
}

inline Bytes noise_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// LSB-first bit writer, as DEFLATE packs its fields.
struct BitWriter {
  Bytes bytes;
  uint32_t bit = 0;
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (bit % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(1u << (bit % 8));
      ++bit;
    }
  }
  // Huffman codes go first bit first, which is the code's most significant bit.
  void put_code(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) put((code >> i) & 1, 1);
  }
  void align() { bit = uint32_t(bytes.size()) * 8; }
};

// Canonical codes of RFC 1951, 3.2.2.
inline std::vector<uint32_t> canonical_codes(const std::vector<uint32_t>& lengths) {
  uint32_t count[17] = {}, next[17] = {};
  for (uint32_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// Symbols of a Huffman block, written with a given pair of codes.
struct Token {
  enum Kind { LITERAL, MATCH, END, LITLEN_SYMBOL, DIST_SYMBOL } kind;
  uint32_t a = 0, b = 0;  // literal / symbol, or length and distance
};
inline Token lit(uint8_t c) { return {Token::LITERAL, c, 0}; }
inline Token match(uint32_t length, uint32_t distance) { return {Token::MATCH, length, distance}; }
inline Token end_of_block() { return {Token::END, 256, 0}; }
inline Token litlen_symbol(uint32_t s) { return {Token::LITLEN_SYMBOL, s, 0}; }
inline Token dist_symbol(uint32_t s) { return {Token::DIST_SYMBOL, s, 0}; }

struct BlockCodes {
  std::vector<uint32_t> litlen_lengths, dist_lengths;
};

inline BlockCodes fixed_codes() {
  BlockCodes c;
  c.litlen_lengths.assign(288, 8);
  for (int i = 144; i < 256; ++i) c.litlen_lengths[i] = 9;
  for (int i = 256; i < 280; ++i) c.litlen_lengths[i] = 7;
  c.dist_lengths.assign(30, 5);
  c.dist_lengths.resize(32, 5);  // 30 and 31 exist as patterns
  return c;
}

inline void write_tokens(BitWriter& w, const BlockCodes& codes, const std::vector<Token>& tokens) {
  auto lc = canonical_codes(codes.litlen_lengths);
  auto dc = canonical_codes(codes.dist_lengths);
  auto put_lit = [&](uint32_t s) { w.put_code(lc.at(s), codes.litlen_lengths.at(s)); };
  auto put_dist = [&](uint32_t s) { w.put_code(dc.at(s), codes.dist_lengths.at(s)); };
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::LITERAL:
      case Token::END:
      case Token::LITLEN_SYMBOL: put_lit(t.a); break;
      case Token::DIST_SYMBOL: put_dist(t.a); break;
      case Token::MATCH: {
        uint32_t s = 0;
        while (s + 1 < 29 && LENGTH_BASE[s + 1] <= t.a) ++s;
        put_lit(257 + s);
        w.put(t.a - LENGTH_BASE[s], LENGTH_EXTRA[s]);
        uint32_t d = 0;
        while (d + 1 < 30 && DIST_BASE[d + 1] <= t.b) ++d;
        put_dist(d);
        w.put(t.b - DIST_BASE[d], DIST_EXTRA[d]);
        break;
      }
    }
  }
}

inline void write_stored(BitWriter& w, bool last, const Bytes& data, uint32_t nlen_xor = 0) {
  w.put(last, 1);
  w.put(0, 2);
  w.align();
  w.put(uint32_t(data.size()), 16);
  w.put((~uint32_t(data.size()) & 0xFFFF) ^ nlen_xor, 16);
  for (uint8_t b : data) w.put(b, 8);
}

inline void write_fixed(BitWriter& w, bool last, const std::vector<Token>& tokens) {
  w.put(last, 1);
  w.put(1, 2);
  write_tokens(w, fixed_codes(), tokens);
}

// A code-length code symbol with its extra bits.
struct LengthSymbol {
  uint32_t symbol, extra;
};

// Dynamic block header. Default code-length code: 0-12 four bits, 13-18 five (complete);
// default symbols: each length written as itself.
struct DynamicHeader {
  uint32_t hlit_field = 0, hdist_field = 0;  // raw 5-bit fields (set from the codes)
  bool raw_fields = false;                   // write the fields above as given
  std::vector<uint32_t> cl_lengths;          // 19, by symbol
  std::vector<LengthSymbol> symbols;         // overrides the default length symbols
};

inline std::vector<uint32_t> default_cl_lengths() {
  std::vector<uint32_t> l(19, 4);
  for (int i = 13; i < 19; ++i) l[i] = 5;
  return l;
}

inline void write_dynamic(BitWriter& w, bool last, const BlockCodes& codes, const std::vector<Token>& tokens,
                          DynamicHeader h = {}) {
  static const uint32_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  if (h.cl_lengths.empty()) h.cl_lengths = default_cl_lengths();
  w.put(last, 1);
  w.put(2, 2);
  w.put(h.raw_fields ? h.hlit_field : uint32_t(codes.litlen_lengths.size() - 257), 5);
  w.put(h.raw_fields ? h.hdist_field : uint32_t(codes.dist_lengths.size() - 1), 5);
  w.put(15, 4);  // all 19 code-length lengths
  for (uint32_t i = 0; i < 19; ++i) w.put(h.cl_lengths[order[i]], 3);
  auto cc = canonical_codes(h.cl_lengths);
  if (h.symbols.empty()) {
    for (uint32_t l : codes.litlen_lengths) h.symbols.push_back({l, 0});
    for (uint32_t l : codes.dist_lengths) h.symbols.push_back({l, 0});
  }
  for (const LengthSymbol& s : h.symbols) {
    w.put_code(cc[s.symbol], h.cl_lengths[s.symbol]);
    if (s.symbol == 16) w.put(s.extra, 2);
    if (s.symbol == 17) w.put(s.extra, 3);
    if (s.symbol == 18) w.put(s.extra, 7);
  }
  write_tokens(w, codes, tokens);
}

// A complete literal/length code of 286 symbols in which every literal, 256 and the
// length symbols have codes (lengths 8 and 9), and a distance code of the given lengths.
inline BlockCodes full_codes(std::vector<uint32_t> dist_lengths) {
  BlockCodes c;
  // 286 symbols: 226 of length 8 and 60 of length 9 fill the code exactly.
  c.litlen_lengths.assign(286, 8);
  for (int i = 0; i < 60; ++i) c.litlen_lengths[i + 100] = 9;
  c.dist_lengths = std::move(dist_lengths);
  return c;
}

struct InflateRun {
  int result = -1;
  Bytes output;
  size_t consumed = 0;       // bytes the reader handed out
  uint16_t past_end_bits = 0;
};

// Inflates `packed` in memory_mode into a buffer of `room` bytes; the window is the
// caller's.
inline InflateRun inflate_in_memory(const Bytes& packed, size_t room, uint32_t start_out_count = 0) {
  Bytes out(room + 1);
  sink.out_count = int32_t(start_out_count);
  InflateRun run;
  run.result = inflate_buffer(packed.data(), int32_t(packed.size()), out.data(), uint32_t(room));
  run.output.assign(out.data(), sink.out_pos);
  run.consumed = packed.size() - size_t(reader.in_count);
  run.past_end_bits = inflater.past_end_bits;
  reader.in_pos = nullptr;
  reader.in_count = 0;
  return run;
}

// Owns a window and restores the fast-path switch.
class WindowScope {
 public:
  WindowScope() {
    crc32_build_table();
    inflate_window = static_cast<uint8_t*>(calloc(1, WINDOW_ALLOCATION));
  }
  ~WindowScope() {
    free(inflate_window);
    inflate_window = nullptr;
    select_inflate_loop(FAST_WIDE);
  }
};

// The window as a later stream may read it: every byte but the 15 just past the last one
// written, which the fast path's match copies may have overrun (no distance reaches them
// before they are written again). They read as zeros here.
inline Bytes window_history() {
  Bytes w(inflate_window, inflate_window + WINDOW_SIZE);
  uint32_t end = inflater.window_pos + 15u < WINDOW_SIZE ? inflater.window_pos + 15u : uint32_t(WINDOW_SIZE);
  std::fill(w.begin() + inflater.window_pos, w.begin() + end, 0);
  return w;
}

// The decoding loops the tests compare: the fast path with the machine word, the fast
// path with a 32-bit word (what the 32-bit stub runs), and the plain loop alone.
using Loop = InflateLoop;
const Loop ALL_LOOPS[] = {FAST_WIDE, FAST_NARROW, PLAIN};

inline const char* loop_name(Loop loop) {
  return loop == FAST_WIDE ? "fast path" : loop == FAST_NARROW ? "fast path, 32-bit word" : "plain loop";
}

inline void set_loop(Loop loop) { select_inflate_loop(loop); }

inline void set_fast_path(bool on) { set_loop(on ? FAST_WIDE : PLAIN); }

}  // namespace inflate_test
