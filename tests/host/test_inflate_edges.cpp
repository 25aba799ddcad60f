// Hand-made DEFLATE streams for the cases zlib never writes: damaged headers, codes that
// are over-subscribed, incomplete or empty, symbols that exist only as patterns, and the
// extreme lengths and distances. Each row gives the expected result and output.
#include <gtest/gtest.h>

#include <functional>

#include "test_inflate_harness.h"

using namespace inflate_test;

namespace {

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }
Bytes repeat(Bytes b, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + long(from), b.begin() + long(from + n)); }

struct EdgeCase {
  std::string name;
  std::function<void(BitWriter&)> write;
  int result;
  Bytes output;
};

// Lengths of a dynamic literal/length code where symbol 256 has a one-bit code, 'a' two
// bits, 'b' three, and 64 symbols nine bits: the lookup width stays 9.
BlockCodes short_end_codes() {
  BlockCodes c;
  c.litlen_lengths.assign(257, 0);
  c.litlen_lengths[256] = 1;
  c.litlen_lengths['a'] = 2;
  c.litlen_lengths['b'] = 3;
  for (int i = 0; i < 64; ++i) c.litlen_lengths[i] = 9;
  c.dist_lengths = {1};
  return c;
}

// Literal/length lengths with symbols 0-2 unused: complete with 54 nine-bit and 229
// eight-bit codes.
BlockCodes leading_zero_codes() {
  BlockCodes c;
  c.litlen_lengths.assign(286, 8);
  for (int i = 0; i < 3; ++i) c.litlen_lengths[i] = 0;
  for (int i = 3; i < 57; ++i) c.litlen_lengths[i] = 9;
  c.dist_lengths = {1};
  return c;
}

// Literal/length lengths that end in three unused length symbols, and a distance code
// with only symbols 2 and 3 (one bit each).
BlockCodes zero_tail_codes() {
  BlockCodes c;
  c.litlen_lengths.assign(286, 8);
  for (int i = 0; i < 54; ++i) c.litlen_lengths[i] = 9;
  for (int i = 283; i < 286; ++i) c.litlen_lengths[i] = 0;
  c.dist_lengths = {0, 0, 1, 1, 0};
  return c;
}

const Bytes R32768 = noise_data(32768, 21);
const Bytes R40000 = noise_data(40000, 22);

std::vector<EdgeCase> edge_cases() {
  BlockCodes one_bit_dist = full_codes({1});
  BlockCodes largest = full_codes(std::vector<uint32_t>(30, 5));
  largest.dist_lengths[0] = largest.dist_lengths[1] = 4;

  return {
      {"empty stored block", [](BitWriter& w) { write_stored(w, true, {}); }, INFLATE_OK, {}},
      {"stored block with bad NLEN",
       [](BitWriter& w) { write_stored(w, true, text("abc"), 1); }, INFLATE_BAD_DATA, {}},
      {"block type 3",
       [](BitWriter& w) {
         w.put(1, 1);
         w.put(3, 2);
       },
       INFLATE_BAD_FORMAT, {}},
      {"block type 3 after a stored block leaves the window unflushed",
       [](BitWriter& w) {
         write_stored(w, false, text("hello"));
         w.put(1, 1);
         w.put(3, 2);
       },
       INFLATE_BAD_FORMAT, {}},
      {"failure in the second window passes only the first window on",
       [](BitWriter& w) {
         write_stored(w, false, R40000);
         write_stored(w, false, R40000);
         w.put(1, 1);
         w.put(3, 2);
       },
       INFLATE_BAD_FORMAT, slice(concat(R40000, R40000), 0, WINDOW_SIZE)},
      {"fixed block literals",
       [](BitWriter& w) { write_fixed(w, true, {lit('o'), lit('k'), end_of_block()}); }, INFLATE_OK,
       text("ok")},
      {"fixed literal/length symbol 286",
       [](BitWriter& w) { write_fixed(w, true, {lit('a'), litlen_symbol(286), end_of_block()}); },
       INFLATE_BAD_DATA, {}},
      {"fixed literal/length symbol 287",
       [](BitWriter& w) { write_fixed(w, true, {litlen_symbol(287), end_of_block()}); }, INFLATE_BAD_DATA,
       {}},
      {"fixed distance symbol 30",
       [](BitWriter& w) {
         write_fixed(w, true, {lit('a'), litlen_symbol(257), dist_symbol(30), end_of_block()});
       },
       INFLATE_BAD_DATA, {}},
      {"fixed distance symbol 31",
       [](BitWriter& w) {
         write_fixed(w, true, {lit('a'), litlen_symbol(257), dist_symbol(31), end_of_block()});
       },
       INFLATE_BAD_DATA, {}},
      {"length 258 at distance 1",
       [](BitWriter& w) { write_fixed(w, true, {lit('x'), match(258, 1), end_of_block()}); }, INFLATE_OK,
       Bytes(259, 'x')},
      {"distance beyond the output reads the zero-filled window",
       [](BitWriter& w) { write_fixed(w, true, {lit('q'), match(5, 100), end_of_block()}); }, INFLATE_OK,
       concat(text("q"), Bytes(5, 0))},
      {"distance 32768",
       [](BitWriter& w) {
         write_stored(w, false, R32768);
         write_fixed(w, true, {match(258, 32768), end_of_block()});
       },
       INFLATE_OK, concat(R32768, slice(R32768, 0, 258))},
      {"match crossing the end of the window",
       [](BitWriter& w) {
         write_stored(w, false, slice(R40000, 0, 32760));
         write_fixed(w, true, {match(20, 100), match(200, 32700), end_of_block()});
       },
       INFLATE_OK,
       [] {
         Bytes out = slice(R40000, 0, 32760);
         for (int i = 0; i < 20; ++i) out.push_back(out[out.size() - 100]);
         for (int i = 0; i < 200; ++i) out.push_back(out[out.size() - 32700]);
         return out;
       }()},
      {"code-length code with three one-bit lengths",
       [](BitWriter& w) {
         DynamicHeader h;
         h.cl_lengths.assign(19, 0);
         h.cl_lengths[0] = h.cl_lengths[8] = h.cl_lengths[9] = 1;
         write_dynamic(w, true, full_codes({1}), {}, h);
       },
       INFLATE_BAD_FORMAT, {}},
      {"incomplete code-length code",
       [](BitWriter& w) {
         DynamicHeader h;
         h.cl_lengths.assign(19, 0);
         h.cl_lengths[0] = h.cl_lengths[8] = h.cl_lengths[9] = 2;
         write_dynamic(w, true, full_codes({1}), {}, h);
       },
       INFLATE_BAD_DATA, {}},
      {"all-zero code-length code",
       [](BitWriter& w) {
         DynamicHeader h;
         h.cl_lengths.assign(19, 0);
         write_dynamic(w, true, full_codes({1}), {}, h);
         w.put(0, 32);
       },
       INFLATE_BAD_DATA, {}},
      {"single one-bit code-length code reads both patterns as its symbol",
       [](BitWriter& w) {
         // Every length becomes 8: 257 eight-bit codes are over-subscribed, which shows
         // only once all 258 lengths have been read through both patterns.
         w.put(1, 1);
         w.put(2, 2);
         w.put(0, 5);
         w.put(0, 5);
         w.put(15, 4);
         static const uint32_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
         for (uint32_t s : order) w.put(s == 8 ? 1 : 0, 3);
         for (int i = 0; i < 258; ++i) w.put(i & 1, 1);
         w.put(0, 32);
       },
       INFLATE_BAD_FORMAT, {}},
      {"repeat code 16 first repeats length 0",
       [](BitWriter& w) {
         BlockCodes c = leading_zero_codes();
         DynamicHeader h;
         h.symbols.push_back({16, 0});
         for (size_t i = 3; i < c.litlen_lengths.size(); ++i) h.symbols.push_back({c.litlen_lengths[i], 0});
         h.symbols.push_back({1, 0});
         write_dynamic(w, true, c, {lit('a'), match(3, 1), end_of_block()}, h);
       },
       INFLATE_OK, text("aaaa")},
      {"repeat past the number of lengths",
       [](BitWriter& w) {
         DynamicHeader h;
         h.symbols = {{18, 127}, {18, 127}};  // 276 zeros for 257 + 1 lengths
         write_dynamic(w, true, full_codes({1}), {}, h);
         w.put(0, 32);
       },
       INFLATE_BAD_DATA, {}},
      {"a zero repeat runs on into the distance lengths",
       [](BitWriter& w) {
         BlockCodes c = zero_tail_codes();
         DynamicHeader h;
         for (size_t i = 0; i < 283; ++i) h.symbols.push_back({c.litlen_lengths[i], 0});
         h.symbols.push_back({17, 2});  // five zeros: symbols 283-285 and distances 0-1
         h.symbols.push_back({1, 0});
         h.symbols.push_back({1, 0});
         h.symbols.push_back({0, 0});
         write_dynamic(w, true, c, {lit('a'), match(3, 3), match(4, 4), end_of_block()}, h);
       },
       // The first match starts two bytes before the window's end (zeros) and wraps to 'a'.
       INFLATE_OK, repeat(concat(concat(text("a"), Bytes(2, 0)), text("a")), 2)},
      {"HLIT 30", [](BitWriter& w) { DynamicHeader h; h.raw_fields = true; h.hlit_field = 30;
                                     write_dynamic(w, true, full_codes({1}), {}, h); },
       INFLATE_BAD_DATA, {}},
      {"HLIT 31", [](BitWriter& w) { DynamicHeader h; h.raw_fields = true; h.hlit_field = 31;
                                     write_dynamic(w, true, full_codes({1}), {}, h); },
       INFLATE_BAD_DATA, {}},
      {"HDIST 30", [](BitWriter& w) { DynamicHeader h; h.raw_fields = true; h.hlit_field = 29; h.hdist_field = 30;
                                      write_dynamic(w, true, full_codes({1}), {}, h); },
       INFLATE_BAD_DATA, {}},
      {"HDIST 31", [](BitWriter& w) { DynamicHeader h; h.raw_fields = true; h.hlit_field = 29; h.hdist_field = 31;
                                      write_dynamic(w, true, full_codes({1}), {}, h); },
       INFLATE_BAD_DATA, {}},
      {"largest HLIT and HDIST",
       [largest](BitWriter& w) {
         write_dynamic(w, true, largest, {lit('z'), match(4, 1), match(3, 24577 + 8000), end_of_block()});
       },
       INFLATE_OK, concat(text("zzzzz"), Bytes(3, 0))},
      {"over-subscribed literal/length code",
       [](BitWriter& w) {
         BlockCodes c = full_codes({1});
         c.litlen_lengths[100] = 8;
         write_dynamic(w, true, c, {});
         w.put(0, 32);
       },
       INFLATE_BAD_FORMAT, {}},
      {"incomplete literal/length code fails before its first symbol",
       [](BitWriter& w) {
         BlockCodes c = full_codes({1});
         c.litlen_lengths[100] = 0;
         write_dynamic(w, true, c, {lit('a'), end_of_block()});
       },
       INFLATE_BAD_DATA, {}},
      {"over-subscribed distance code",
       [](BitWriter& w) {
         write_dynamic(w, true, full_codes({1, 1, 1}), {});
         w.put(0, 32);
       },
       INFLATE_BAD_FORMAT, {}},
      {"incomplete distance code",
       [](BitWriter& w) {
         write_dynamic(w, true, full_codes({2, 2, 2}), {lit('a'), end_of_block()});
       },
       INFLATE_BAD_DATA, {}},
      {"single one-bit distance code",
       [one_bit_dist](BitWriter& w) {
         write_dynamic(w, true, one_bit_dist, {lit('a'), match(3, 1), end_of_block()});
       },
       INFLATE_OK, text("aaaa")},
      {"the other pattern of a single one-bit distance code",
       [one_bit_dist](BitWriter& w) {
         write_dynamic(w, true, one_bit_dist, {lit('a'), litlen_symbol(257)});
         w.put(1, 1);
         write_tokens(w, one_bit_dist, {end_of_block()});
       },
       INFLATE_BAD_DATA, {}},
      {"all-zero literal/length code",
       [](BitWriter& w) {
         BlockCodes c;
         c.litlen_lengths.assign(257, 0);
         c.dist_lengths = {1};
         write_dynamic(w, true, c, {});
         w.put(0, 32);
       },
       INFLATE_BAD_DATA, {}},
      {"literals only with an empty distance code",
       [](BitWriter& w) { write_dynamic(w, true, full_codes({0}), {lit('h'), lit('i'), end_of_block()}); },
       INFLATE_OK, text("hi")},
      {"a length with an empty distance code",
       [](BitWriter& w) {
         write_dynamic(w, true, full_codes({0}), {lit('h'), litlen_symbol(257)});
         w.put(0, 32);
       },
       INFLATE_BAD_DATA, {}},
      {"blocks of all three kinds in a row",
       [](BitWriter& w) {
         write_stored(w, false, text("ab"));
         write_fixed(w, false, {lit('c'), match(3, 3), end_of_block()});
         write_dynamic(w, false, full_codes({1}), {lit('d'), end_of_block()});
         write_stored(w, true, text("e"));
       },
       INFLATE_OK, text("abcabcde")},
  };
}

class InflateEdgeCases : public ::testing::Test {};

TEST_F(InflateEdgeCases, HandMadeStreams) {
  for (const EdgeCase& c : edge_cases()) {
    BitWriter w;
    c.write(w);
    for (Loop loop : ALL_LOOPS) {
      SCOPED_TRACE(c.name + " (" + loop_name(loop) + ")");
      WindowScope window;
      set_loop(loop);
      InflateRun run = inflate_in_memory(w.bytes, 70000);
      EXPECT_EQ(run.result, c.result);
      EXPECT_EQ(run.output.size(), c.output.size());
      EXPECT_TRUE(run.output == c.output) << "decoded bytes differ";
      if (c.result == INFLATE_OK) EXPECT_EQ(run.consumed, w.bytes.size());
    }
  }
}

// A 15-bit distance code with its 13 extra bits (28 bits) after a 9-bit literal/length
// code: more than one load of a 32-bit word holds, so the 32-bit fast path must load
// again between the code and its extra bits, at every bit alignment. All loops must agree
// with the plain one, window included (distances reach into the window's earlier bytes).
TEST_F(InflateEdgeCases, LongestDistanceCodeWithItsExtraBitsAtEveryAlignment) {
  std::vector<uint32_t> dist(30, 0);
  for (uint32_t i = 0; i < 14; ++i) dist[i] = i + 1;  // 1..14 bits, then two of 15
  dist[28] = dist[29] = 15;
  BlockCodes codes = full_codes(dist);
  std::vector<Token> tokens;
  for (uint32_t shift = 0; shift < 16; ++shift) {
    for (uint32_t i = 0; i < shift; ++i) tokens.push_back(lit(uint8_t('a' + i)));
    tokens.push_back(match(258, 24577 + shift * 411));  // symbol 29: 13 extra bits
    tokens.push_back(match(3 + shift, 32768 - shift));
  }
  tokens.push_back(end_of_block());
  BitWriter w;
  write_dynamic(w, true, codes, tokens);
  Bytes start = noise_data(WINDOW_ALLOCATION, 77);
  Bytes outputs[3], windows[3];
  for (Loop loop : ALL_LOOPS) {
    SCOPED_TRACE(loop_name(loop));
    WindowScope window;
    std::copy(start.begin(), start.end(), inflate_window);
    set_loop(loop);
    InflateRun run = inflate_in_memory(w.bytes, 70000);
    ASSERT_EQ(run.result, INFLATE_OK);
    EXPECT_EQ(run.consumed, w.bytes.size());
    outputs[loop] = run.output;
    windows[loop] = window_history();
  }
  EXPECT_EQ(outputs[PLAIN].size(), 16u * 258 + 120 + 16 * 3 + 120);
  for (Loop loop : {FAST_WIDE, FAST_NARROW}) {
    EXPECT_TRUE(outputs[loop] == outputs[PLAIN]) << loop_name(loop);
    EXPECT_TRUE(windows[loop] == windows[PLAIN]) << loop_name(loop);
  }
}

// A valid stream whose last symbol sits in the top bit of its last byte looks ahead past
// the input; the filler bits are looked at, never consumed, and change nothing.
TEST_F(InflateEdgeCases, LookAheadPastTheEndStillDecodes) {
  BlockCodes c = short_end_codes();
  BitWriter w;
  write_dynamic(w, true, c, {lit('a')});
  Bytes expected = text("a");
  while (w.bit % 8 != 7) {
    write_tokens(w, c, {lit('b')});
    expected.push_back('b');
  }
  write_tokens(w, c, {end_of_block()});
  for (Loop loop : ALL_LOOPS) {
    SCOPED_TRACE(loop_name(loop));
    WindowScope window;
    set_loop(loop);
    InflateRun run = inflate_in_memory(w.bytes, 1000);
    EXPECT_EQ(run.result, INFLATE_OK);
    EXPECT_TRUE(run.output == expected);
    EXPECT_EQ(run.consumed, w.bytes.size());
    EXPECT_EQ(run.past_end_bits, 8) << "one filler byte served the look-ahead";
  }
}

// The window is never cleared: a later stream's long distance reaches an earlier
// stream's bytes, and positions nothing has written since start-up read as zeros.
TEST_F(InflateEdgeCases, LaterStreamSeesEarlierStreamsBytes) {
  WindowScope window;
  Bytes first = noise_data(MAX_DISTANCE + 1000, 23);
  BitWriter a, b, c;
  write_stored(a, true, first);
  write_fixed(b, true, {lit('!'), match(10, MAX_DISTANCE), end_of_block()});
  write_fixed(c, true, {lit('?'), match(10, 1000), end_of_block()});
  ASSERT_EQ(inflate_in_memory(a.bytes, first.size()).result, INFLATE_OK);

  // The longest distance from position 1 reads the window from MAX_DISTANCE + 1 on:
  // the first stream's bytes.
  InflateRun run = inflate_in_memory(b.bytes, 2000);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_TRUE(run.output == concat(text("!"), slice(first, MAX_DISTANCE + 1, 10)));

  // Distance 1000 from position 1 wraps to the window's last bytes, where nothing was
  // ever written.
  run = inflate_in_memory(c.bytes, 2000);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_TRUE(run.output == concat(text("?"), Bytes(10, 0)));
}

}  // namespace

namespace {

// Long stored runs in memory_mode reach the sink straight from the packed bytes and the
// window only when something may read it: the output and the window left behind must be
// those of the plain loop, for runs of every size mixed with matches of any distance.
TEST_F(InflateEdgeCases, StoredRunsLeaveTheWindowAsThePlainLoopDoes) {
  std::mt19937 rng(61);
  for (int round = 0; round < 40; ++round) {
    BitWriter w;
    int blocks = 1 + int(rng() % 12);
    for (int b = 0; b < blocks; ++b) {
      bool last = b == blocks - 1;
      if (rng() % 3) {
        uint32_t sizes[] = {0, 7, 1023, 1024, 5000, 16387, 32768, 40000, 65535};
        write_stored(w, last, noise_data(sizes[rng() % 9], rng()));
      } else {
        std::vector<Token> tokens;
        for (int t = int(rng() % 30); t > 0; --t)
          tokens.push_back(rng() % 2 ? lit(uint8_t(rng())) : match(3 + rng() % 256, 1 + rng() % 32768));
        tokens.push_back(end_of_block());
        write_fixed(w, last, tokens);
      }
    }
    Bytes windows[3], outputs[3];
    Bytes start = noise_data(WINDOW_ALLOCATION, rng());
    for (Loop loop : ALL_LOOPS) {
      WindowScope window;
      std::copy(start.begin(), start.end(), inflate_window);
      set_loop(loop);
      InflateRun run = inflate_in_memory(w.bytes, 12 * 65536);
      ASSERT_EQ(run.result, INFLATE_OK);
      outputs[loop] = run.output;
      windows[loop] = window_history();
    }
    for (Loop loop : {FAST_WIDE, FAST_NARROW}) {
      ASSERT_TRUE(outputs[loop] == outputs[PLAIN]) << "round " << round << ", " << loop_name(loop);
      ASSERT_TRUE(windows[loop] == windows[PLAIN]) << "round " << round << ", " << loop_name(loop);
    }
  }
}

}  // namespace

namespace {

// Decodes `tokens` as one fixed block over a window of noise with every loop, and
// expects the fast loops to leave the output and the window exactly as the plain one.
void expect_loops_agree(const std::vector<Token>& tokens, uint32_t seed) {
  BitWriter w;
  std::vector<Token> block = tokens;
  block.push_back(end_of_block());
  write_fixed(w, true, block);
  Bytes start = noise_data(WINDOW_ALLOCATION, seed);
  Bytes windows[3], outputs[3];
  for (Loop loop : ALL_LOOPS) {
    WindowScope window;
    std::copy(start.begin(), start.end(), inflate_window);
    set_loop(loop);
    InflateRun run = inflate_in_memory(w.bytes, 4 * 65536);
    ASSERT_EQ(run.result, INFLATE_OK) << loop_name(loop);
    outputs[loop] = run.output;
    windows[loop] = window_history();
  }
  for (Loop loop : {FAST_WIDE, FAST_NARROW}) {
    EXPECT_TRUE(outputs[loop] == outputs[PLAIN]) << loop_name(loop);
    EXPECT_TRUE(windows[loop] == windows[PLAIN]) << loop_name(loop);
  }
}

// The fast loops copy matches in whole 8-byte steps and may write up to 13 bytes past a
// match, over history older than any distance reaches. Each short match here is followed
// by one from the longest distances (32768 - n back): history the steps damaged would
// show. Every period from 1 to 40 meets every length from 3 to 40.
TEST_F(InflateEdgeCases, ShortMatchesOfEveryPeriodLeaveTheHistoryPastThem) {
  std::vector<Token> tokens;
  for (uint32_t distance = 1; distance <= 40; ++distance)
    for (uint32_t length = 3; length <= 40; ++length) {
      tokens.push_back(match(length, distance));
      uint32_t ahead = 8 + length % 8;
      tokens.push_back(match(ahead, 32768 - ahead));
    }
  expect_loops_agree(tokens, 83);
}

// Matches that end exactly at the window's end: the steps read and write into the
// window's extra bytes, and the window is flushed right after.
TEST_F(InflateEdgeCases, MatchesEndingAtTheWindowsEnd) {
  struct Row {
    const char* name;
    uint32_t length, distance;
  };
  const Row rows[] = {
      {"3 bytes, period 1", 3, 1},   {"8 bytes, period 3", 8, 3},     {"15 bytes, period 7", 15, 7},
      {"16 bytes, period 16", 16, 16}, {"17 bytes, far back", 17, 30000}, {"258 bytes, period 9", 258, 9},
      {"3 bytes from 32765 back", 3, 32765}, {"17 bytes from 32751 back", 17, 32751},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Token> tokens;
    uint32_t pos = 0;
    // Literals and long matches up to WINDOW_SIZE - length, twice round the window.
    for (int round = 0; round < 2; ++round) {
      uint32_t target = uint32_t(round + 1) * WINDOW_SIZE - r.length;
      for (; pos + 258 + 3 <= target; pos += 258) tokens.push_back(match(258, 1 + pos % 300));
      for (; pos < target; ++pos) tokens.push_back(lit(uint8_t(pos)));
      tokens.push_back(match(r.length, r.distance));
      pos += r.length;
    }
    expect_loops_agree(tokens, 89);
  }
}

}  // namespace
