// The Huffman table builder on its own, and the inflater when a table allocation fails.
#include <gtest/gtest.h>

#include "platform/host_control.h"
#include "base/error_frame.h"
#include "test_inflate_harness.h"

using namespace inflate_test;

namespace {

// Follows the tables with `code` (first bit in bit 0) and answers the entry reached and
// the bits it took in all.
const HuffEntry* lookup(const HuffEntry* table, uint32_t width, uint32_t code, uint32_t* used) {
  // Indexes the first-level table with the low bits of code that MASK_BITS[width] keeps, so width
  // must be the value build_huffman_table wrote back, not the one requested.
  const HuffEntry* e = table + (code & MASK_BITS[width]);
  *used = 0;
  // Ops above OP_LITERAL other than OP_INVALID are followed as links: the link's bits are
  // consumed, op minus OP_LINK is the sub-table's index width, and value is its offset from the
  // start of the whole table. For example, a 15-bit code in LongCodesUseASubTableAfterTheFirst
  // passes the link at table[511] into the 6-bit sub-table at 512.
  while (e->op > OP_LITERAL && e->op != OP_INVALID) {
    *used += e->bits;
    code >>= e->bits;
    uint32_t t = e->op - OP_LINK;
    e = table + e->value + (code & MASK_BITS[t]);
  }
  *used += e->bits;
  return e;
}

// Canonical codes come first bit highest, while the tables are indexed with the first bit in bit
// 0. For example, code 6 (110) of length 3 becomes 3 (011).
uint32_t reversed(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
  return r;
}

// A random complete prefix code: split random leaves until `symbols` leaves exist.
std::vector<uint16_t> random_complete_lengths(uint32_t symbols, uint32_t n, std::mt19937& rng) {
  // Starts from the single root leaf at depth 0. Each split deepens one leaf and adds a sibling at
  // the same new depth, so the Kraft sum of the lengths stays exactly 1 and the code is complete.
  // Leaves at depth 15 are never split, which keeps every length within 15.
  std::vector<uint16_t> leaves = {0};
  while (leaves.size() < symbols) {
    size_t i = rng() % leaves.size();
    if (leaves[i] == 15) continue;
    leaves[i]++;
    leaves.push_back(leaves[i]);
  }
  // The leaf depths go to the first leaves.size() symbols of a shuffled order. The other symbols
  // keep length 0 and are unused, so symbols must not exceed n.
  std::vector<uint16_t> lengths(n, 0);
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < leaves.size(); ++i) lengths[order[i]] = leaves[i];
  return lengths;
}

class HuffmanTables : public ::testing::Test {
 protected:
  // Frees the table when an assertion ends a test early. The loops set table to nullptr after each
  // free, so the same table is not freed twice.
  void TearDown() override { free_huffman_table(table); }
  HuffEntry* table = nullptr;
};

TEST_F(HuffmanTables, EveryCodeOfRandomCompleteCodesFindsItsSymbol) {
  std::mt19937 rng(31);
  for (int round = 0; round < 200; ++round) {
    // n runs from 30 to 288, the number of used symbols from 2 to n, and the requested width from
    // 5 to 9.
    uint32_t n = 30 + rng() % 259;
    auto lengths = random_complete_lengths(2 + rng() % (n - 1), n, rng);
    std::vector<uint32_t> l32(lengths.begin(), lengths.end());
    auto codes = canonical_codes(l32);
    int32_t width = int32_t(5 + rng() % 5);
    // 257 symbols are plain: literals 0 to 255 and 256, the end of block. Symbols from 257 on take
    // their op and value from LENGTH_EXTRA and LENGTH_BASE at s - 257, as the checks below expect.
    ASSERT_EQ(build_huffman_table(lengths.data(), n, 257, LENGTH_BASE, LENGTH_EXTRA, &table, &width), HUFF_OK);
    for (uint32_t s = 0; s < n; ++s) {
      if (!lengths[s]) continue;
      uint32_t used;
      const HuffEntry* e = lookup(table, uint32_t(width), reversed(codes[s], lengths[s]), &used);
      // A code must resolve after exactly its own length, neither sooner through a shorter entry
      // nor later through an extra link.
      ASSERT_EQ(used, lengths[s]) << "symbol " << s;
      if (s < 256) {
        EXPECT_EQ(e->op, OP_LITERAL);
        EXPECT_EQ(e->value, s);
      } else if (s == 256) {
        EXPECT_EQ(e->op, OP_END_OF_BLOCK);
      } else {
        EXPECT_EQ(e->op, LENGTH_EXTRA[s - 257]);
        EXPECT_EQ(e->value, LENGTH_BASE[s - 257]);
      }
    }
    free_huffman_table(table);
    table = nullptr;
  }
}

TEST_F(HuffmanTables, WidthIsClampedToTheShortestAndLongestLength) {
  struct Row {
    std::vector<uint16_t> lengths;
    int32_t requested, actual;
  };
  // For example, {1, 2, 3, 3} has a longest length of 3, so a requested 9 is lowered to 3. In the
  // other direction, 256 codes of length 8 raise a requested 6 to 8.
  std::vector<Row> rows = {
      {{2, 2, 2, 2}, 9, 2},              // lowered to the longest length
      {{1, 2, 3, 3}, 9, 3},
      {{3, 3, 3, 3, 3, 3, 3, 3}, 1, 3},  // raised to the shortest length
      {std::vector<uint16_t>(256, 8), 6, 8},
  };
  for (const Row& r : rows) {
    int32_t width = r.requested;
    // Passing MAX_SYMBOLS as the plain count makes every symbol plain, so no base or extra table
    // is passed.
    EXPECT_EQ(build_huffman_table(r.lengths.data(), uint32_t(r.lengths.size()), MAX_SYMBOLS, nullptr,
                                  nullptr, &table, &width),
              HUFF_OK);
    EXPECT_EQ(width, r.actual);
    free_huffman_table(table);
    table = nullptr;
  }
}

TEST_F(HuffmanTables, FixedDistanceCodeLeavesThirtyAndThirtyOneInvalid) {
  std::vector<uint16_t> lengths(30, 5);
  int32_t width = 5;
  // Thirty 5-bit codes fill 30 of the 32 patterns, so the code is incomplete, yet a table is still
  // built. Equal lengths make symbol k's canonical code equal to k, hence the patterns 29, 30 and
  // 31 below.
  EXPECT_EQ(build_huffman_table(lengths.data(), 30, 0, DIST_BASE, DIST_EXTRA, &table, &width), HUFF_INCOMPLETE);
  EXPECT_EQ(table[reversed(29, 5)].value, DIST_BASE[29]);
  EXPECT_EQ(table[reversed(30, 5)].op, OP_INVALID);
  EXPECT_EQ(table[reversed(31, 5)].op, OP_INVALID);
}

TEST_F(HuffmanTables, SingleOneBitCodeIsAcceptedWithAnInvalidSecondPattern) {
  uint16_t lengths[3] = {0, 1, 0};
  int32_t width = 6;
  // A lone symbol with a one-bit code is answered HUFF_OK although half the patterns are unused.
  // The width falls from 6 to 1, the only length.
  EXPECT_EQ(build_huffman_table(lengths, 3, 0, DIST_BASE, DIST_EXTRA, &table, &width), HUFF_OK);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(table[0].op, DIST_EXTRA[1]);
  EXPECT_EQ(table[0].value, DIST_BASE[1]);
  EXPECT_EQ(table[1].op, OP_INVALID);
  EXPECT_EQ(table[1].value, DIST_BASE[1]) << "a dummy entry keeps the value before it";
}

TEST_F(HuffmanTables, ResultsForEmptyOverSubscribedAndIncompleteCodes) {
  struct Row {
    const char* name;
    std::vector<uint16_t> lengths;
    int result;
    bool has_table;
  };
  // The Kraft sums are as follows: {1, 1, 1} is 3/2 and {1, 2, 3, 3, 3} is 9/8, both over 1. {2,
  // 2, 2} is 3/4, and {1, 2, 15} is 3/4 plus 1/32768, both under 1. Only incomplete codes leave a
  // table, and a code using no symbol answers HUFF_OK with none.
  std::vector<Row> rows = {
      {"no symbol used", {0, 0, 0, 0}, HUFF_OK, false},
      {"three one-bit codes", {1, 1, 1}, HUFF_OVERSUBSCRIBED, false},
      {"over-subscribed at the longest length", {1, 2, 3, 3, 3}, HUFF_OVERSUBSCRIBED, false},
      {"incomplete", {2, 2, 2}, HUFF_INCOMPLETE, true},
      {"incomplete, long codes", {1, 2, 15}, HUFF_INCOMPLETE, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int32_t width = 7;
    EXPECT_EQ(build_huffman_table(r.lengths.data(), uint32_t(r.lengths.size()), 19, nullptr, nullptr, &table,
                                  &width),
              r.result);
    EXPECT_EQ(table != nullptr, r.has_table);
    free_huffman_table(table);
    table = nullptr;
  }
}

// Long codes go to a sub-table placed right after the first-level table: the one link
// (the pattern of nine 1 bits) names index 512.
TEST_F(HuffmanTables, LongCodesUseASubTableAfterTheFirst) {
  // The Kraft sum 1/2 + 1/4 + ... + 1/32768 + 1/32768 is exactly 1. Each symbol k below 15 is
  // coded as k 1-bits then a 0, so every code longer than 9 bits starts with nine 1 bits, which
  // index 511. The sub-table's 6 bits reach 9 + 6 = 15. Sixteen plain symbols make each entry's
  // value its symbol.
  std::vector<uint16_t> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
  int32_t width = 9;
  ASSERT_EQ(build_huffman_table(lengths.data(), 16, 16, nullptr, nullptr, &table, &width), HUFF_OK);
  EXPECT_EQ(width, 9);
  EXPECT_EQ(table[511].op, OP_LINK + 6);
  EXPECT_EQ(table[511].value, 512);
  std::vector<uint32_t> l32(lengths.begin(), lengths.end());
  auto codes = canonical_codes(l32);
  for (uint32_t s = 0; s < 16; ++s) {
    uint32_t used;
    const HuffEntry* e = lookup(table, 9, reversed(codes[s], lengths[s]), &used);
    EXPECT_EQ(e->value, s);
    EXPECT_EQ(used, lengths[s]);
  }
}

class InflateOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override { host_reset(); }
  void TearDown() override {
    frame_withdraw(&extraction_frame);
    host_reset();
  }
  WindowScope window;
};

// Out of memory while building a table: the stream answers INFLATE_NO_MEMORY with both
// tables of the block freed, and shows nothing (the caller reports it); the next stream
// decodes normally.
TEST_F(InflateOutOfMemory, AnswersNoMemoryForEitherTableOfABlock) {
  BitWriter w;
  // A single fixed-code block holding the literal 'm' and its end of block.
  write_fixed(w, true, {lit('m'), end_of_block()});
  // Each code's tables are one allocation: the first fails for the literal/length code,
  // the second for the distance code.
  for (int allowed : {0, 1}) {
    SCOPED_TRACE(allowed ? "distance table" : "literal/length table");
    host_reset();
    host_fail_alloc_after(allowed);
    InflateRun failed = inflate_in_memory(w.bytes, 100);
    EXPECT_EQ(failed.result, INFLATE_NO_MEMORY);
    EXPECT_TRUE(host_boxes().empty());
    EXPECT_EQ(inflater.tables[0], nullptr);
    EXPECT_EQ(inflater.tables[1], nullptr);
    // -1 lifts the failure. The same bytes must then decode, so the failed run left no table or
    // state that spoils the next one.
    host_fail_alloc_after(-1);
    InflateRun run = inflate_in_memory(w.bytes, 100);
    EXPECT_EQ(run.result, INFLATE_OK);
    EXPECT_EQ(run.output, Bytes{'m'});
  }
}

}  // namespace
