// The extraction driver: where the walk starts, how a run ends, what it tidies.
#include <string.h>
#include <unistd.h>

#include "extract/extract_state.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

using Driver = ExtractTest;

TEST_F(Driver, EveryRunStartsAtTheFirstEntryWhereverTheHandleStands) {
  install(Archive().file("a.txt", "alpha").file("b.txt", "beta").finish(), 777);
  app.overwrite_all = true;
  EXPECT_EQ(run(), 0);
  unlink(out("a.txt").c_str());
  _llseek(archive_handle, 3, FILE_BEGIN);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out("a.txt")), "alpha");
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_FALSE(ext.extracting);
}

TEST_F(Driver, ASeekThatFailsShowsMessage37) {
  install(Archive().file("a.txt", "alpha").finish());
  config_block.archive_start = 0xFFFFFFFFu;  // the seek answers -1 on failure: never reached
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "I/O error on file.  Possible cause: file transfer error.");
}

TEST_F(Driver, AStartBeyondTheEndIsAShortSignatureRead) {
  install(Archive().file("a.txt", "alpha").finish());
  config_block.archive_start = 100000;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), read_failure(9));
}

TEST_F(Driver, RestoresTheArrowCursorAndWithdrawsItsFrame) {
  install(std::string("junk"));
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(SetCursor(nullptr), app.arrow_cursor);
  EXPECT_FALSE(ext.extracting);
  // A failure after the run must reach the outer frame, not the finished run's.
  volatile int reached = 0;
  if (OPEN_FRAME(startup_frame) == 0) {
    reached = 1;
    fail_silently();
  }
  frame_withdraw(&startup_frame);
  EXPECT_EQ(reached, 1);
}

TEST_F(Driver, CancelAtTheFirstQuestionClosesNothing) {
  mkdir(out().c_str(), 0755);
  FILE* f = fopen(out("a.txt").c_str(), "w");
  fclose(f);
  install(Archive().file("a.txt", "alpha").finish());
  host_push_answer(IDCANCEL);
  EXPECT_EQ(run(), UNWIND_CANCEL);
  EXPECT_EQ(ext.output_file, 0);
  EXPECT_EQ(host_open_files(), 1);
  EXPECT_EQ(read_file(out("a.txt")), "");
}

// ---- spanned sets, one disk in the drive --------------------------------------------

class SpannedDriver : public ExtractTest {
 protected:
  void label_drive(const std::string& label) {
    host_map_drive('C', root, DRIVE_REMOVABLE, label);
    span.spanned = true;
  }
  void write_volume(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((root + "/SFX/" + name).c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

TEST_F(SpannedDriver, ZipVolumesAreWalkedFromTheirStartPastTheMarker) {
  label_drive("PKBACK# 001");
  install(std::string("not read at all"));
  write_volume("SETUP.ZIP", sig_descriptor_bytes() + Archive().file("s.txt", "spanned").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("s.txt")), "spanned");
  EXPECT_EQ(span.disk_number, 1);
}

TEST_F(SpannedDriver, ExeVolumesStartAtTheArchiveStart) {
  label_drive("PKBACK# 001");
  span.volumes_named_exe = true;
  install(pk00() + Archive().file("e.txt", "exe volume").finish(), 600);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("e.txt")), "exe volume");
}

TEST_F(SpannedDriver, TheWalkEndsAtTheFirstCentralHeader) {
  label_drive("PKBACK# 001");
  // Garbage after the first central header would stop a walk that went on.
  write_volume("SETUP.ZIP", file_entry("a.txt", "a") + central_record("a.txt") + "garbage!");
  install(std::string("x"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("a.txt")), "a");
}

TEST_F(SpannedDriver, SkipsUnknownBytesFourAtATime) {
  label_drive("PKBACK# 001");
  write_volume("SETUP.ZIP", std::string("12345678") + file_entry("a.txt", "a") +
                                central_record("a.txt"));
  install(std::string("x"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("a.txt")), "a");
}

// An unlabelled disk taken with Ignore stands for every disk, so the volume read after a
// short read is this same file again, and a head that was short stays short.
TEST_F(SpannedDriver, AHeadShortAgainOnTheNextVolumeIsReadFailure8Or3) {
  const std::pair<std::string, int> cases[] = {
      {"PK", 8},
      {std::string("PK\3\4", 4) + "only ten b", 3},
  };
  label_drive("");
  install(std::string("x"));
  for (const auto& c : cases) {
    size_t shown = host_boxes().size();
    write_volume("SETUP.ZIP", c.first);
    host_push_answer(IDIGNORE);  // disk 1 at the start of the run
    host_push_answer(IDIGNORE);  // disk 2 after the short read
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(host_boxes().size(), shown + 3);
    EXPECT_EQ(host_boxes().back().text, read_failure(c.second));
    EXPECT_EQ(span.disk_number, 2);
  }
}

// Silent mode has nobody to change disks: a prompt becomes a failure with its text.
TEST_F(SpannedDriver, SilentRunsFailWhereADiskPromptWouldAsk) {
  const struct {
    const char* label;
    const char* text;
  } cases[] = {
      {"", "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
           "number 1.\r\n"},
      {"PKBACK# 001", "Please insert disk 2 in drive C:.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    label_drive(c.label);
    install(std::string("x"));
    write_volume("SETUP.ZIP", "PK");  // ends inside the first signature: disk 2 is wanted
    app.silent = true;
    host_console_text().clear();
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(exit_code, EXIT_UNEXPECTED_END);
    EXPECT_TRUE(host_boxes().empty());
    EXPECT_EQ(host_console_text(), c.text);
  }
}

TEST_F(SpannedDriver, AMissingVolumeEndsTheRunWithTheHeaderCorruptText) {
  label_drive("PKBACK# 001");
  install(std::string("x"));
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(),
            "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer "
            "error");
  EXPECT_EQ(archive_handle, 0);
}

}  // namespace
