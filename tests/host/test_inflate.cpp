// The inflater against zlib as the reference: every level and strategy, text, binary and
// incompressible data, through the fast path and through the byte-at-a-time loop alone.
#include <gtest/gtest.h>

#include "test_inflate_harness.h"

using namespace inflate_test;

namespace {

struct Sample {
  std::string name;
  Bytes data;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text 100000", text_data(100000, 1)},
      {"binary 100000", binary_data(100000, 2)},
      {"random 50000", noise_data(50000, 3)},
      {"text exactly 32768", text_data(32768, 4)},
      {"binary exactly 65536", binary_data(65536, 5)},
      {"binary 65543", binary_data(65543, 6)},
      {"zeros 70000", Bytes(70000, 0)},
  };
  return all;
}

struct StrategyCase {
  const char* name;
  int strategy;
};

class InflateAgainstZlib : public ::testing::TestWithParam<StrategyCase> {
 protected:
  WindowScope window;
};

void expect_round_trip(const Bytes& data, const Bytes& packed) {
  for (Loop loop : ALL_LOOPS) {
    SCOPED_TRACE(loop_name(loop));
    set_loop(loop);
    InflateRun run = inflate_in_memory(packed, data.size() + 64);
    ASSERT_EQ(run.result, INFLATE_OK);
    ASSERT_EQ(run.output.size(), data.size());
    ASSERT_TRUE(run.output == data) << "decoded bytes differ";
    EXPECT_EQ(run.consumed, packed.size()) << "stream not consumed to its last byte";
  }
}

TEST_P(InflateAgainstZlib, EveryLevelGivesTheOriginalBytes) {
  for (int level = 0; level <= 9; ++level) {
    for (const Sample& s : samples()) {
      SCOPED_TRACE(s.name + ", level " + std::to_string(level));
      expect_round_trip(s.data, zlib_deflate(s.data, level, GetParam().strategy));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, InflateAgainstZlib,
                         ::testing::Values(StrategyCase{"default", Z_DEFAULT_STRATEGY},
                                           StrategyCase{"filtered", Z_FILTERED},
                                           StrategyCase{"huffman_only", Z_HUFFMAN_ONLY},
                                           StrategyCase{"rle", Z_RLE}, StrategyCase{"fixed", Z_FIXED}),
                         [](const auto& info) { return std::string(info.param.name); });

class InflateStreams : public ::testing::Test {
 protected:
  WindowScope window;
};

TEST_F(InflateStreams, LargeOutputAndSmallWindowBitsRoundTrip) {
  Bytes big = binary_data(1 << 20, 7);
  expect_round_trip(big, zlib_deflate(big, 6));
  Bytes text = text_data(300000, 8);
  for (int bits : {9, 12})  // short distances, many blocks
    expect_round_trip(text, zlib_deflate(text, 9, Z_DEFAULT_STRATEGY, bits));
}

// The bits after the final block's last symbol are never the stream's: followed by other
// bytes, the stream takes at most the two look-ahead bytes beyond its end, and the fast
// path never takes a byte that the plain loop would not.
TEST_F(InflateStreams, TakesAtMostTwoBytesBeyondItsEnd) {
  for (const Sample& s : samples()) {
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(s.name + ", level " + std::to_string(level));
      Bytes packed = zlib_deflate(s.data, level);
      Bytes followed = packed;
      followed.insert(followed.end(), 16, 0xA5);
      set_fast_path(false);
      InflateRun plain = inflate_in_memory(followed, s.data.size() + 64);
      set_fast_path(true);
      InflateRun fast = inflate_in_memory(followed, s.data.size() + 64);
      ASSERT_EQ(plain.result, INFLATE_OK);
      ASSERT_EQ(fast.result, INFLATE_OK);
      EXPECT_TRUE(plain.output == s.data);
      EXPECT_TRUE(fast.output == s.data);
      EXPECT_GE(plain.consumed, packed.size());
      EXPECT_LE(plain.consumed, packed.size() + 2);
      EXPECT_GE(fast.consumed, packed.size());
      EXPECT_LE(fast.consumed, plain.consumed);
    }
  }
}

// out_count only marks piece boundaries in memory_mode: any start gives the same bytes.
TEST_F(InflateStreams, PieceBoundariesDoNotMoveMemoryOutput) {
  Bytes data = text_data(20000, 9);
  Bytes packed = zlib_deflate(data, 6);
  for (uint32_t start : {0u, 1u, 1000u, 2047u}) {
    InflateRun run = inflate_in_memory(packed, data.size() + 64, start);
    EXPECT_EQ(run.result, INFLATE_OK);
    EXPECT_TRUE(run.output == data) << "start out_count " << start;
  }
}

// Cut anywhere, a stream ends with INFLATE_BAD_DATA and has passed on only a prefix of its
// output: never bytes made up from the filler bits.
TEST_F(InflateStreams, TruncatedStreamsEndWithBadData) {
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"text level 6", text_data(80000, 10)}, {"binary level 1", binary_data(80000, 11)},
      {"random stored", noise_data(40000, 12)}, {"zeros", Bytes(100000, 0)}};
  for (auto& [name, data] : cases) {
    Bytes packed = zlib_deflate(data, name == "binary level 1" ? 1 : 6);
    std::vector<size_t> cuts = {0, 1, 2, 3, packed.size() / 3, packed.size() / 2, packed.size() - 3,
                                packed.size() - 2, packed.size() - 1};
    for (size_t cut : cuts) {
      for (Loop loop : ALL_LOOPS) {
        SCOPED_TRACE(name + " cut at " + std::to_string(cut) + ", " + loop_name(loop));
        set_loop(loop);
        Bytes part(packed.begin(), packed.begin() + long(cut));
        InflateRun run = inflate_in_memory(part, data.size() + 64);
        EXPECT_EQ(run.result, INFLATE_BAD_DATA);
        ASSERT_LE(run.output.size(), data.size());
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
        EXPECT_EQ(run.output.size() % WINDOW_SIZE, 0u) << "only whole windows are flushed";
      }
    }
  }
}

TEST_F(InflateStreams, StreamsInARowShareTheWindow) {
  Bytes a = text_data(50000, 13), b = binary_data(40000, 14);
  for (int round = 0; round < 2; ++round) {
    for (const Bytes* d : {&a, &b}) {
      InflateRun run = inflate_in_memory(zlib_deflate(*d, 6), d->size() + 64);
      EXPECT_EQ(run.result, INFLATE_OK);
      EXPECT_TRUE(run.output == *d);
    }
  }
}

// In memory_mode the caller's buffer is the only bound: a stream that decodes to more
// stops at its last byte and is bad, whatever kind of block carries the excess and
// whether it lands there at a window flush or at the stream's end.
TEST(InflateMemoryBound, StopsAtTheEndOfTheBufferAndReportsBadData) {
  WindowScope window;
  const size_t room = 600;
  const uint8_t UNTOUCHED = 0xEE;
  struct Kind {
    const char* name;
    int level, strategy;
  } kinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
               {"fixed", 6, Z_FIXED},
               {"dynamic", 9, Z_DEFAULT_STRATEGY}};
  for (const Kind& kind : kinds)
    for (size_t length : {room, room + 1, size_t(5000), size_t(40000), size_t(100000)})
      for (bool fast : {true, false}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(length) + " bytes, " +
                     (fast ? "fast path" : "plain loop"));
        set_fast_path(fast);
        Bytes data = text_data(length, 7);
        Bytes packed = zlib_deflate(data, kind.level, kind.strategy);
        Bytes out(room + 64, UNTOUCHED);
        int result = inflate_buffer(packed.data(), int32_t(packed.size()), out.data(), room);
        EXPECT_EQ(result, length > room ? INFLATE_BAD_DATA : INFLATE_OK);
        EXPECT_EQ(sink.out_pos, out.data() + room);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + room, data.begin()));
        for (size_t i = room; i < out.size(); ++i)
          ASSERT_EQ(out[i], UNTOUCHED) << "byte " << i << " past the buffer was written";
      }
}

}  // namespace
