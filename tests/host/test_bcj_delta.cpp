// The BCJ x86 and Delta decoders against liblzma's x86 and delta filters (the same
// algorithms as 7z's), chunk by chunk, on x86 code and on data crowded with E8/E9 opcodes
// and near targets; then inside 7z archives that 7zz made with those filters.
#include <gtest/gtest.h>
#include <lzma.h>

#include <random>

#include "codecs/bcj_x86.h"
#include "codecs/delta.h"
#include "sevenz_fixture.h"

namespace {

using sevenzfx::Bytes;

// liblzma's decoding of `data` through `filter` (a raw chain ends with LZMA2, so `data` is
// packed with LZMA2 alone first and unpacked through the filter and LZMA2).
Bytes liblzma_decode(const Bytes& data, lzma_vli filter, void* options) {
  if (data.empty()) return data;  // liblzma takes no empty output buffer
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(data.size() + data.size() / 8 + 1024);
  size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(plain, nullptr, data.data(), data.size(), packed.data(),
                                   &size, packed.size()),
            LZMA_OK);
  lzma_filter chain[3] = {{filter, options}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size());
  size_t in_pos = 0, out_pos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(chain, nullptr, packed.data(), &in_pos, size, out.data(),
                                   &out_pos, out.size()),
            LZMA_OK);
  EXPECT_EQ(out_pos, data.size());
  return out;
}

Bytes bcj_ours(Bytes data, size_t chunk, uint32_t start) {
  BcjX86State s;
  bcj_x86_start(&s, start);
  for (size_t done = 0, given = 0; given < data.size();) {
    given = std::min(given + chunk, data.size());
    done += bcj_x86_decode(&s, data.data() + done, uint32_t(given - done));
    EXPECT_LE(given - done, size_t(BCJ_X86_LOOKAHEAD));
  }
  return data;
}

Bytes delta_ours(Bytes data, size_t chunk, uint32_t distance) {
  DeltaState s;
  uint8_t property = uint8_t(distance - 1);
  EXPECT_TRUE(delta_start(&s, &property, 1));
  for (size_t at = 0; at < data.size(); at += chunk)
    delta_decode(&s, data.data() + at, uint32_t(std::min(chunk, data.size() - at)));
  return data;
}

// Bytes where every few is E8 or E9, the values near (00/FF high bytes) or not, opcodes
// back to back, so that every path of the mask logic is taken.
Bytes opcode_soup(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint8_t pick[] = {0xE8, 0xE9, 0x00, 0xFF, 0x0F, 0x80, 0x12};
  Bytes b(n);
  for (auto& x : b) x = rng() % 3 ? pick[rng() % sizeof pick] : uint8_t(rng());
  return b;
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

TEST(BcjX86, SameBytesAsLiblzmaInEveryChunking) {
  Bytes program = sevenzfx::sample_program();
  ASSERT_FALSE(program.empty()) << "no Wine DLL to take x86 code from";
  program.resize(std::min<size_t>(program.size(), 300000));
  struct Case {
    const char* what;
    Bytes data;
    uint32_t start;
  } cases[] = {
      {"x86 code", program, 0},
      {"opcode soup", opcode_soup(70000, 1), 0},
      {"opcode soup from a start offset", opcode_soup(20000, 2), 0x401000},
      {"fewer bytes than an instruction", {0xE8, 0, 0, 0}, 0},
      {"an instruction at the very end", {1, 2, 0xE8, 0x10, 0, 0, 0}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    lzma_options_bcj options = {c.start};
    Bytes expected = liblzma_decode(c.data, LZMA_FILTER_X86, &options);
    for (size_t chunk : {size_t(1), size_t(5), size_t(7), size_t(4096), size_t(1) << 30})
      EXPECT_EQ(bcj_ours(c.data, chunk, c.start), expected) << c.what << ", chunks of " << chunk;
  }
  // The test data must take the converting path at all.
  EXPECT_NE(liblzma_decode(program, LZMA_FILTER_X86, nullptr), program);
}

TEST(Delta, SameBytesAsLiblzmaForEveryDistance) {
  Bytes data = noise(5000, 3);
  for (uint32_t distance : {1u, 2u, 4u, 7u, 255u, 256u}) {
    lzma_options_delta options = {LZMA_DELTA_TYPE_BYTE, distance};
    Bytes expected = liblzma_decode(data, LZMA_FILTER_DELTA, &options);
    for (size_t chunk : {size_t(1), size_t(3), size_t(300), size_t(1) << 30})
      EXPECT_EQ(delta_ours(data, chunk, distance), expected)
          << "distance " << distance << ", chunks of " << chunk;
  }
}

TEST(Delta, RefusesPropertiesOfAnotherSize) {
  DeltaState s;
  uint8_t two[2] = {0, 0};
  EXPECT_FALSE(delta_start(&s, two, 0));
  EXPECT_FALSE(delta_start(&s, two, 2));
}

// 7zz's own BCJ and Delta folders, decoded coder by coder (LZMA2 through liblzma).
TEST(SevenZipFilters, ArchivesOf7zzDecode) {
  std::string dir = sevenzfx::make_temp_dir();
  Bytes program = sevenzfx::sample_program();
  Bytes wave = noise(30000, 4);
  for (size_t i = 4; i < wave.size(); ++i) wave[i] = uint8_t(wave[i - 4] + (wave[i] & 3));
  struct Case {
    const char* filter;
    const Bytes& data;
  } cases[] = {{"BCJ", program}, {"Delta:4", wave}, {"Delta:256", wave}};
  for (const Case& c : cases) {
    std::string file = dir + "/f.bin", archive = dir + "/a.7z";
    sevenzfx::write_file(file, c.data);
    sevenzfx::run("rm -f '" + archive + "'");
    ASSERT_TRUE(sevenzfx::run("7zz a -t7z -mhc=off -mx5 -mf=" + std::string(c.filter) + " '" +
                              archive + "' '" + file + "'"))
        << c.filter;
    sevenzfx::Folder f = sevenzfx::first_folder(sevenzfx::read_file(archive));
    ASSERT_EQ(f.coders.size(), 2u) << c.filter;
    for (size_t chunk : {size_t(1000), size_t(1) << 30}) {
      std::string error;
      EXPECT_EQ(sevenzfx::decode_folder(f, "", chunk, &error), c.data) << c.filter;
      EXPECT_EQ(error, "") << c.filter;
    }
  }
  sevenzfx::remove_tree(dir);
}

}  // namespace
