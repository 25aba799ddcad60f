// CRC-32: the table, the standard check value, piecewise folding, agreement with zlib's
// crc32 for every length and alignment the fast methods split differently, and the
// carry-less-multiply method against the tables alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "codecs/crc32.h"

namespace {

class Crc32 : public ::testing::Test {
 protected:
  void SetUp() override { crc32_build_table(); }
  void TearDown() override { crc_carryless = crc32_carryless_supported(); }
  // The callers' protocol: preset, update, complement.
  static uint32_t crc_of(const uint8_t* data, size_t n) {
    crc_running = 0xFFFFFFFF;
    crc32_update(data, uint32_t(n));
    return ~crc_running;
  }
};

TEST_F(Crc32, TableEntries) {
  struct Row {
    int index;
    uint32_t entry;
  } rows[] = {{0, 0}, {1, 0x77073096}, {128, 0xEDB88320}, {255, 0x2D02EF8D}};
  for (const Row& r : rows) {
    EXPECT_EQ(Crc32Table[r.index], r.entry) << "entry " << r.index;
    EXPECT_EQ(crc32_table_entry(r.index), r.entry);
  }
  // Entry i is the register after the eight bits of i enter a zero register.
  for (int i = 0; i < 256; ++i) {
    uint32_t r = uint32_t(i);
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320 : r >> 1;
    ASSERT_EQ(Crc32Table[i], r) << "entry " << i;
  }
}

TEST_F(Crc32, CheckValueAndEmptyInput) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc_of(digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc_of(digits, 0), 0u);
  crc_running = 0x12345678;
  crc32_update(digits, 0);
  EXPECT_EQ(crc_running, 0x12345678u) << "length 0 leaves the register alone";
}

TEST_F(Crc32, PiecesGiveTheSameRegisterAsOneCall) {
  std::mt19937 rng(41);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = uint8_t(rng());
  uint32_t whole = crc_of(data.data(), data.size());
  crc_running = 0xFFFFFFFF;
  crc32_update(data.data(), 2048);
  crc32_update(data.data() + 2048, 2048);
  crc32_update(data.data() + 4096, 904);
  EXPECT_EQ(~crc_running, whole);
  // Pieces of every size from 1 to 300 as well.
  for (uint32_t piece = 1; piece <= 300; ++piece) {
    crc_running = 0xFFFFFFFF;
    for (uint32_t at = 0; at < data.size(); at += piece)
      crc32_update(data.data() + at, std::min<uint32_t>(piece, uint32_t(data.size()) - at));
    ASSERT_EQ(~crc_running, whole) << "pieces of " << piece;
  }
}

TEST_F(Crc32, AgreesWithZlibOnOddLengthsAndAlignments) {
  std::mt19937 rng(42);
  std::vector<uint8_t> data(300000);
  for (auto& b : data) b = uint8_t(rng());
  std::vector<size_t> lengths = {1, 7, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 1000, 2048, 65537, 299990};
  for (size_t len : lengths) {
    for (size_t offset = 0; offset < 9; ++offset) {
      uint32_t expected = uint32_t(crc32(0, data.data() + offset, uInt(len)));
      ASSERT_EQ(crc_of(data.data() + offset, len), expected) << "length " << len << " offset " << offset;
    }
  }
  for (int round = 0; round < 500; ++round) {
    size_t offset = rng() % 1000, len = rng() % 20000;
    uint32_t start = rng();
    crc_running = start;
    crc32_update(data.data() + offset, uint32_t(len));
    // zlib takes and gives the complemented register.
    ASSERT_EQ(~crc_running, uint32_t(crc32(~start, data.data() + offset, uInt(len))));
  }
}

// Every length up to 1,024 (the folding method starts at 128 bytes and works in blocks of
// 64 and lanes of 16, so every split of block, lane and tail occurs) at every alignment
// within a lane, from several starting registers: both methods give the same register.
TEST_F(Crc32, CarrylessMethodAgreesWithTheTables) {
  if (!crc32_carryless_supported()) GTEST_SKIP() << "this processor has no carry-less multiply";
  std::mt19937 rng(43);
  std::vector<uint8_t> data(1024 + 16);
  for (auto& b : data) b = uint8_t(rng());
  const uint32_t starts[] = {0xFFFFFFFF, 0, 0x8000000F};
  for (uint32_t start : starts) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t len = 0; len <= 1024; ++len) {
        uint32_t by_method[2];
        for (bool carryless : {false, true}) {
          crc_carryless = carryless;
          crc_running = start;
          crc32_update(data.data() + offset, uint32_t(len));
          by_method[carryless] = crc_running;
        }
        ASSERT_EQ(by_method[1], by_method[0]) << "length " << len << " offset " << offset << " start " << start;
      }
    }
  }
}

}  // namespace
