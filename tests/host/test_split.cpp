// Split sets: the volumes are files beside the program (SETUP.001, SETUP.002, ...; the
// program holds no part of the archive), opened without a prompt; every volume but the
// last is as long as the set says, so one that is missing, cut short, grown or from
// another set ends the run naming the file.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/exit_code.h"
#include "extract/extract_state.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "sfx_fixture.h"
#include "startup/startup.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const std::string MARKER = std::string("PK\7\x08", 4);
const uint32_t VOLUME_SIZE = 8192;
const std::string BRAVO = std::string(2500, 'b') + std::string(2500, 'B');
const size_t LOCAL_A = 30 + 5;  // a.txt's local header and name

// a.txt's data: it runs on from volume 1 into volume 2, and what volume 2 holds of it is
// not a multiple of 4 bytes long, so a walk that passed it over by 4-byte steps through
// volume 2 (as on disks) would miss the next header.
std::string alpha() {
  size_t size = 9000;
  while ((MARKER.size() + LOCAL_A + size - VOLUME_SIZE) % 4 != 2) ++size;
  return std::string(size, 'a');
}

std::string missing(const std::string& name) {
  return "Can't find the volume " + name + " beside this self-extractor.";
}
std::string wrong(const std::string& name) {
  return "The volume " + name + " is incomplete or belongs to another set.";
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// As the builder writes a set: two entries, a.txt running on from volume 1 into volume 2,
// which ends after b.txt, a little short of the volume size, since the central directory,
// on volume 3, does not fit there. Answers the volumes.
std::vector<std::string> three_volumes() {
  std::string entries = MARKER + file_entry("a.txt", alpha()) + file_entry("b.txt", BRAVO, 8);
  return {entries.substr(0, VOLUME_SIZE), entries.substr(VOLUME_SIZE),
          central_record("a.txt") + central_record("b.txt") + end_record("", 0, 2)};
}

void set_lengths(ConfigBlock& block, const std::vector<std::string>& volumes) {
  block.flags |= CF_SPANNED | CF_SPLIT;
  block.split_volume_size = VOLUME_SIZE;
  block.split_least_size = uint32_t(volumes[1].size());  // shorter than volume 1
  block.split_last_volume = uint16_t(volumes.size());
  block.split_last_size = uint32_t(volumes.back().size());
  block.eocd_offset = uint32_t(volumes.back().size() - 22);  // an end record without comment
}

// The extraction driver over a set in C:\SFX, the program C:\SFX\SETUP.EXE, which holds
// the stub part only: a run never reads it.
class SplitSet : public ExtractTest {
 public:
  void SetUp() override {
    ExtractTest::SetUp();
    span.spanned = span.split = true;
    span.volumes_named_exe = false;
    volumes = three_volumes();
    set_lengths(config_block, volumes);
    config_block.archive_start = 1000;
    write_bytes(program(), std::string(config_block.archive_start, 'S'));
    for (size_t n = 1; n <= volumes.size(); ++n) write_bytes(path(int(n)), volumes[n - 1]);
    app.overwrite_all = true;
  }
  std::string path(int n) const { return root + "/SFX/SETUP.00" + std::to_string(n); }
  std::string program() const { return root + "/SFX/SETUP.EXE"; }
  std::vector<std::string> volumes;
};

TEST_F(SplitSet, TheVolumesBesideTheProgramAreReadWithoutAPrompt) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(box_texts(), std::vector<std::string>{});
  EXPECT_TRUE(read_file(out("a.txt")) == alpha()) << "a.txt differs from its entry";
  EXPECT_TRUE(read_file(out("b.txt")) == BRAVO) << "b.txt differs from its entry";
  EXPECT_EQ(span.disk_number, 3);
}

TEST_F(SplitSet, AMissingOrWrongVolumeEndsTheRunNamingIt) {
  struct Case {
    const char* what;
    void (*damage)(const SplitSet&);
    std::string box;
  } cases[] = {
      {"volume 1 missing", [](const SplitSet& s) { unlink(s.path(1).c_str()); },
       missing("C:\\SFX\\SETUP.001")},
      {"volume 2 missing", [](const SplitSet& s) { unlink(s.path(2).c_str()); },
       missing("C:\\SFX\\SETUP.002")},
      {"the last volume missing", [](const SplitSet& s) { unlink(s.path(3).c_str()); },
       missing("C:\\SFX\\SETUP.003")},
      {"volume 2 a byte short",
       [](const SplitSet& s) { truncate(s.path(2).c_str(), long(s.volumes[1].size() - 1)); },
       wrong("C:\\SFX\\SETUP.002")},
      {"volume 2 longer than a volume of the set",
       [](const SplitSet& s) { write_bytes(s.path(2), s.volumes[1] + std::string(VOLUME_SIZE, 'x')); },
       wrong("C:\\SFX\\SETUP.002")},
      {"the last volume a byte short",
       [](const SplitSet& s) { truncate(s.path(3).c_str(), long(s.volumes[2].size() - 1)); },
       wrong("C:\\SFX\\SETUP.003")},
      {"volumes 2 and 3 swapped",
       [](const SplitSet& s) {
         write_bytes(s.path(2), s.volumes[2]);
         write_bytes(s.path(3), s.volumes[1]);
       },
       wrong("C:\\SFX\\SETUP.002")},
      // Of the right length, but without the central directory the walk ends at.
      {"the last volume of another set",
       [](const SplitSet& s) { write_bytes(s.path(3), std::string(s.volumes[2].size(), '\0')); },
       wrong("C:\\SFX\\SETUP.003")},
      {"volume 1 cut to 100 bytes",
       [](const SplitSet& s) { truncate(s.path(1).c_str(), 100); },
       wrong("C:\\SFX\\SETUP.001")},
      // The program with its archive inside, as a single-file self-extractor has it: the
      // first volume is still the file beside it.
      {"volume 1 in the program instead of beside it",
       [](const SplitSet& s) {
         write_bytes(s.program(), std::string(1000, 'S') + s.volumes[0]);
         unlink(s.path(1).c_str());
       },
       missing("C:\\SFX\\SETUP.001")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.damage(*this);
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(exit_code, EXIT_DAMAGED);
    EXPECT_EQ(only_box(), c.box);
  }
}

// Disk N is the program's name with the extension replaced by N; no disk is the program.
TEST_F(SplitSet, EachVolumeIsNamedAfterTheProgram) {
  struct Case {
    const char* program;
    uint16_t disk;
    const char* volume;
  } cases[] = {
      {"C:\\SFX\\INSTALL.EXE", 2, "C:\\SFX\\INSTALL.002"},
      {"C:\\SFX\\other.exe", 1, "C:\\SFX\\other.001"},
      {"C:\\SFX\\setup.exe", 12, "C:\\SFX\\setup.012"},
      {"C:\\SFX\\big.data.exe", 999, "C:\\SFX\\big.data.999"},
      {"C:\\SFX\\setup", 2, "C:\\SFX\\setup.002"},              // no extension: appended
      {"C:\\my.files\\setup", 3, "C:\\my.files\\setup.003"},    // a dot in a folder only
  };
  config_block.split_last_volume = 999;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    strcpy(app.self_path, c.program);
    size_t shown = host_boxes().size();
    int code = OPEN_FRAME(extraction_frame);
    if (code == 0) request_disk(c.disk, true);
    frame_withdraw(&extraction_frame);
    EXPECT_EQ(code, UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), missing(c.volume));
  }
}

// The whole program, silent: the set unpacks with no window, and a missing volume is
// named on the console with its exit code.
class SilentSplitSet : public StartupTest {
 protected:
  int run_silent() {
    return sfx_main(GetModuleHandleA(nullptr), nullptr, u" /silent", 0);
  }
  // `signature`: bytes a signing tool appends to the program, which also rewrites the PE
  // header's checksum field.
  void install_set(const std::string& signature = "") {
    FakeSfxPlan plan;
    plan.texts[0] = "C:\\out";
    plan.archive = {'P'};  // a placeholder: the program ends with its text block
    FakeSfx sfx = build_fake_sfx(plan);
    std::vector<std::string> volumes = three_volumes();
    sfx.bytes.resize(sfx.block.archive_start);
    set_lengths(sfx.block, volumes);
    reseal(sfx);
    if (!signature.empty()) {
      sfx.bytes.insert(sfx.bytes.end(), signature.begin(), signature.end());
      sfx.bytes[sfx.checksum_offset] ^= 0x5A;
    }
    install(sfx);
    for (size_t n = 1; n <= volumes.size(); ++n)
      write_bytes(root + "/SFX/SETUP.00" + std::to_string(n), volumes[n - 1]);
  }
};

TEST_F(SilentSplitSet, UnpacksWithoutAWindowKeepsFilesAndNamesAMissingVolume) {
  install_set();
  EXPECT_EQ(run_silent(), EXIT_OK);
  EXPECT_EQ(host_console_text(), "2 file(s) unzipped successfully\r\n");
  EXPECT_TRUE(read_file(root + "/out/b.txt") == BRAVO) << "b.txt differs from its entry";

  // A file kept in place: its entry, which runs on from volume 1 into volume 2, is
  // passed over by the volumes' lengths, and the walk finds the next entry there.
  TearDown();
  SetUp();
  install_set();
  mkdir((root + "/out").c_str(), 0755);
  write_bytes(root + "/out/a.txt", "kept");
  EXPECT_EQ(run_silent(), EXIT_KEPT_FILES);
  EXPECT_EQ(read_file(root + "/out/a.txt"), "kept");
  EXPECT_TRUE(read_file(root + "/out/b.txt") == BRAVO) << "b.txt differs from its entry";

  TearDown();
  SetUp();
  install_set();
  unlink((root + "/SFX/SETUP.003").c_str());
  EXPECT_EQ(run_silent(), EXIT_DAMAGED);
  EXPECT_EQ(host_console_text(), missing("C:\\SFX\\SETUP.003") + "\r\n");
  EXPECT_TRUE(host_boxes().empty()) << host_boxes()[0].text;
}

// Every volume is opened and measured before the first file is made: a set missing its
// last volume, or with one cut short, leaves the destination as it was.
TEST_F(SilentSplitSet, AnIncompleteSetWritesNothing) {
  for (const char* damage : {"missing", "cut"}) {
    SCOPED_TRACE(damage);
    TearDown();
    SetUp();
    install_set();
    std::string last = root + "/SFX/SETUP.003";
    if (std::string(damage) == "missing")
      unlink(last.c_str());
    else
      write_bytes(last, read_file(last).substr(1));
    EXPECT_EQ(run_silent(), EXIT_DAMAGED);
    EXPECT_NE(host_console_text().find("SETUP.003"), std::string::npos) << host_console_text();
    EXPECT_NE(access((root + "/out").c_str(), F_OK), 0) << "the destination was made";
  }
}

// Signed after the build: the program's checks cover its stub part only, and the
// certificate behind it is no part of the archive, so the set still unpacks.
TEST_F(SilentSplitSet, UnpacksWithACertificateAppendedToTheProgram) {
  install_set(std::string(8, '\0') + std::string(1500, 'C'));
  EXPECT_EQ(run_silent(), EXIT_OK);
  EXPECT_EQ(host_console_text(), "2 file(s) unzipped successfully\r\n");
  EXPECT_TRUE(read_file(root + "/out/a.txt") == alpha()) << "a.txt differs from its entry";
}

}  // namespace
