// The BCJ2 decoder on the folders 7zz writes for programs (BCJ2 with LZMA2 and LZMA
// behind it), its four inputs and its output handed over whole or in pieces as small as
// one byte; each input cut short, a byte too many, and a range stream that does not start
// as one.
#include <gtest/gtest.h>

#include "codecs/bcj2.h"
#include "sevenz_fixture.h"

namespace {

using sevenzfx::Bytes;
using sevenzfx::Folder;

const Bytes BCJ2_ID = {3, 3, 1, 0x1B};

// 7zz's archive of `data` under `name` (-mx9 picks BCJ2 for a program by its name).
Folder archive_folder(const Bytes& data, const std::string& name, const std::string& options) {
  std::string dir = sevenzfx::make_temp_dir();
  sevenzfx::write_file(dir + "/" + name, data);
  EXPECT_TRUE(sevenzfx::run("cd '" + dir + "' && 7zz a -t7z " + options + " a.7z '" + name + "'"));
  Folder f = sevenzfx::first_folder(sevenzfx::read_file(dir + "/a.7z"));
  sevenzfx::remove_tree(dir);
  return f;
}

Folder& program_folder() {
  static Folder f = archive_folder(sevenzfx::sample_program(), "setup.exe", "-mx9");
  return f;
}

// The folder's BCJ2 pack stream (the range coder's, which no other coder feeds).
Bytes* range_stream(Folder& f) {
  uint32_t first_in = 0;
  for (auto& c : f.coders) {
    if (c.id == BCJ2_ID) break;
    first_in += c.ins;
  }
  for (size_t i = 0; i < f.packed.size(); ++i)
    if (f.packed[i] == first_in + BCJ2_RANGE) return &f.pack_streams[i];
  return nullptr;
}

TEST(Bcj2, ProgramsAs7zzPacksThemDecodeInPiecesOfAnySize) {
  Bytes program = sevenzfx::sample_program();
  ASSERT_FALSE(program.empty()) << "no Wine DLL to take x86 code from";
  Folder& f = program_folder();
  bool has_bcj2 = false;
  for (auto& c : f.coders) has_bcj2 |= c.id == BCJ2_ID && c.ins == 4;
  ASSERT_TRUE(has_bcj2) << "7zz -mx9 packed the program without BCJ2";
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096), size_t(1) << 30}) {
    std::string error;
    EXPECT_EQ(sevenzfx::decode_folder(f, "", chunk, &error), program) << "chunks of " << chunk;
    EXPECT_EQ(error, "") << "chunks of " << chunk;
  }
}

TEST(Bcj2, SmallAndOddOutputs) {
  // Opcodes at the very end (no bit, a target cut by the end), and a short program.
  Bytes tail = sevenzfx::sample_program();
  tail.resize(5000);
  const Bytes cases[] = {Bytes{0xE8}, Bytes{1, 0xE8, 0, 0},
                         Bytes{0x0F, 0x85, 0x10, 0, 0, 0, 0xE9}, tail};
  for (const Bytes& data : cases) {
    Folder f = archive_folder(data, "x.exe", "-mx9 -mf=BCJ2");
    std::string error;
    EXPECT_EQ(sevenzfx::decode_folder(f, "", 1, &error), data) << data.size() << " bytes";
    EXPECT_EQ(error, "") << data.size() << " bytes";
  }
}

// The BCJ2 coder's own inputs: the program packed with every stream stored (Copy), so
// that each can be cut or lengthened.
TEST(Bcj2, EveryInputCutShortOrLongIsCaught) {
  Folder stored = archive_folder(sevenzfx::sample_program(), "setup.exe",
                                 "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0s0:1 -mb0s1:2 "
                                 "-mb0s2:3");
  ASSERT_EQ(stored.coders.size(), 4u);
  ASSERT_EQ(stored.pack_streams.size(), 4u);
  for (size_t i = 0; i < stored.pack_streams.size(); ++i) {
    for (int change : {-1, +1}) {
      Folder f = stored;
      Bytes& s = f.pack_streams[i];
      ASSERT_FALSE(s.empty());
      if (change < 0)
        s.pop_back();
      else
        s.push_back(0);
      std::string error;
      sevenzfx::decode_folder(f, "", 4096, &error);
      EXPECT_NE(error, "") << "pack stream " << i << (change < 0 ? " cut short" : " too long");
    }
  }
}

TEST(Bcj2, RangeStreamMustStartWithZero) {
  Folder f = program_folder();
  Bytes* range = range_stream(f);
  ASSERT_TRUE(range && !range->empty());
  (*range)[0] = 1;
  std::string error;
  sevenzfx::decode_folder(f, "", 4096, &error);
  EXPECT_EQ(error, "BCJ2 bad data");
}

}  // namespace
