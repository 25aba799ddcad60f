// 7z payloads in split sets: the volumes are plain cuts of the archive, so a cut may fall
// anywhere, inside a 16-byte block of a 7zAES stream too (the data's or the encrypted
// header's). The reader fills each piece across the cut, so the cipher gets whole blocks.
#include <fstream>
#include <map>
#include <string>

#include "base/config_block.h"
#include "extract/extract_state.h"
#include "extract/span.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class SevenZSplit : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    files = {{"text.txt", text_of(60000, 7)}, {"noise.bin", noise_of(90000, 8)}};
    std::string source = root + "/src";
    run_command("mkdir -p '" + source + "'");
    for (const auto& f : files) std::ofstream(source + "/" + f.first, std::ios::binary) << f.second;
    ASSERT_EQ(run_command("cd '" + source + "' && 7zz a -t7z -mx5 -p'cut pass' -mhe=on '" + root +
                          "/made.7z' . >/dev/null"),
              0);
    archive = read_file(root + "/made.7z");
    set_password("cut pass");
    app.overwrite_all = true;
  }
  // The archive cut into volumes of `size` bytes beside C:\SFX\SETUP.EXE.
  void split_into(uint32_t size) {
    uint16_t count = uint16_t((archive.size() + size - 1) / size);
    for (uint16_t n = 1; n <= count; ++n) {
      char name[16];
      snprintf(name, sizeof name, "/SFX/SETUP.%03u", unsigned(n));
      write_bytes(root + name, archive.substr(size_t(n - 1) * size, size));
    }
    write_bytes(root + "/SFX/SETUP.EXE", std::string(1000, 'S'));
    config_block.flags |= CF_FORMAT_7Z | CF_SPANNED | CF_SPLIT;
    config_block.archive_start = 1000;
    config_block.split_volume_size = size;
    config_block.split_least_size = size;
    config_block.split_last_volume = count;
    config_block.split_last_size = uint32_t(archive.size() - size_t(count - 1) * size);
    span.spanned = span.split = true;
    span.volumes_named_exe = false;
  }
  std::map<std::string, std::string> files;
  std::string archive;
};

TEST_F(SevenZSplit, CutsInsideCipherBlocksUnpackWhole) {
  // The pack streams start 32 bytes in, so their 16-byte blocks start at 32 + 16k. Cuts
  // every 4099 or 5013 bytes (3 and 5 more than a multiple of 16) fall at each offset
  // inside a block in turn; every 1000 bytes in the middle of a block or on its edge; the
  // last size puts every cut on an edge.
  for (uint32_t size : {1000u, 4099u, 5013u, 32u + 16u * 400u}) {
    SCOPED_TRACE("volumes of " + std::to_string(size) + " bytes");
    run_command("rm -rf '" + out() + "' '" + root + "'/SFX/SETUP.*");
    host_boxes().clear();
    split_into(size);
    ASSERT_GT(config_block.split_last_volume, 2);
    EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
    for (const auto& f : files)
      EXPECT_TRUE(read_file(out(f.first)) == f.second) << f.first << " differs";
  }
}

}  // namespace
