// Disk labels and the disk prompts of a spanned set, with scripted answers.
#include <string.h>

#include "extract/extract_state.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

using Span = ExtractTest;

// A label counts only as "PKBACK#" in upper case, then one separator, then at least one digit. The
// digits up to the first non-digit give the number, wrapped to 16 bits, so 65536 gives 0.
TEST_F(Span, ReadsTheDiskNumberFromTheLabel) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"PKBACK# 001", 1},      {"PKBACK#.002", 2},    {"PKBACK# 12X", 12},
      {"PKBACK# disk 7", 7},   {"PKBACK# 0042.5", 42}, {"PKBACK# 65536", 0},
      {"PKBACK#001", VOLUME_INVALID},  {"pkback# 001", VOLUME_INVALID},
      {"PKBACK# X", VOLUME_INVALID},   {"PKBACK#", VOLUME_INVALID},
      {"", VOLUME_INVALID},            {"PKBACK", VOLUME_INVALID},
      {"PKBACK# 1234567890123456789012345", 0x44CB},  // cut at 31 characters, kept in 16 bits
  };
  for (const auto& c : cases) {
    // Drive A: is mapped again for each case, carrying that case's label.
    host_map_drive('A', root + "/a", DRIVE_REMOVABLE, c.first);
    EXPECT_EQ(read_volume_number("A:"), c.second) << "label \"" << c.first << "\"";
  }
  // An unmapped drive has no label, so it reads as invalid.
  EXPECT_EQ(read_volume_number("Z:"), VOLUME_INVALID) << "no such drive";
}

class DiskPrompt : public ExtractTest {
 protected:
  // The program is put on A: and the set is marked spanned. An empty SETUP.ZIP lets a volume open
  // even before disk() writes one.
  void SetUp() override {
    ExtractTest::SetUp();
    strcpy(app.self_path, "A:\\SETUP.EXE");
    span.spanned = true;
    FILE* f = fopen((root + "/a/SETUP.ZIP").c_str(), "wb");
    if (f) fclose(f);
  }
  // Relabels the disk and writes "volume" into SETUP.ZIP, so a test can tell which file was
  // opened.
  void disk(const std::string& label) {
    host_map_drive('A', root + "/a", DRIVE_REMOVABLE, label);
    FILE* f = fopen((root + "/a/SETUP.ZIP").c_str(), "wb");
    fputs("volume", f);
    fclose(f);
  }
  // request_disk inside a frame: 0 when it returned, else the unwind code.
  int request(uint16_t wanted, bool named_exe = false) {
    // Returns 0 on entry and the unwind code when request_disk unwinds to it. frame_withdraw runs
    // on both paths.
    int code = OPEN_FRAME(extraction_frame);
    if (code == 0) request_disk(wanted, named_exe);
    frame_withdraw(&extraction_frame);
    return code;
  }
};

const char BAD_LABEL_2[] =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2.";

// With the right label no box is shown, the disk number is taken, and the volume is read from its
// first byte.
TEST_F(DiskPrompt, TheRightDiskOpensWithoutABox) {
  disk("PKBACK# 002");
  EXPECT_EQ(request(2), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(span.disk_number, 2);
  char head[6] = {};
  EXPECT_EQ(_lread(archive_handle, head, 6), 6u);
  EXPECT_EQ(std::string(head, 6), "volume");
}

// OK with the wrong disk still in the drive leads to the same prompt again, and Cancel unwinds.
// The disk number stays at the label's 3 and no volume is left open.
TEST_F(DiskPrompt, AnotherDiskAsksForTheWantedOneAndCancelGivesUp) {
  disk("PKBACK# 003");
  host_push_answer(IDOK);
  host_push_answer(IDCANCEL);
  EXPECT_EQ(request(2), UNWIND_ERROR);
  ASSERT_EQ(host_boxes().size(), 2u);
  EXPECT_EQ(host_boxes()[0].text, "Please insert disk 2 in drive A:.");
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_OKCANCEL));
  EXPECT_EQ(span.disk_number, 3);
  EXPECT_EQ(archive_handle, 0);
}

// A disk with no usable label gets the question box. Retry shows it again unchanged, and Abort
// unwinds.
TEST_F(DiskPrompt, AnUnlabelledDiskAsksAbortRetryIgnore) {
  disk("");
  host_push_answer(IDRETRY);
  host_push_answer(IDABORT);
  EXPECT_EQ(request(2), UNWIND_ERROR);
  ASSERT_EQ(host_boxes().size(), 2u);
  for (const RecordedBox& box : host_boxes()) {
    EXPECT_EQ(box.text, BAD_LABEL_2);
    EXPECT_EQ(box.style, UINT(MB_ICONQUESTION | MB_ABORTRETRYIGNORE));
    EXPECT_EQ(box.caption, "Vellox Self-Extractor");
  }
}

// Ignore accepts whatever disk is in the drive as the wanted one and opens its volume.
TEST_F(DiskPrompt, IgnoreTakesTheDiskAsTheWantedOne) {
  disk("no label of ours");
  host_push_answer(IDIGNORE);
  EXPECT_EQ(request(2), 0);
  EXPECT_EQ(span.disk_number, 2);
  EXPECT_NE(archive_handle, 0);
}

TEST_F(DiskPrompt, ARetryThatFindsTheLabelGoesOn) {
  disk("PKBACK#001");  // no separator: not ours
  host_push_answer(IDRETRY);
  host_push_answer(IDIGNORE);
  EXPECT_EQ(request(1), 0);
  EXPECT_EQ(host_boxes().size(), 2u);
}

// With named_exe the volume opened is SETUP.EXE next to the program rather than SETUP.ZIP.
TEST_F(DiskPrompt, NamesTheVolumeAfterTheProgram) {
  disk("PKBACK# 001");
  FILE* f = fopen((root + "/a/SETUP.EXE").c_str(), "wb");
  fputs("exe", f);
  fclose(f);
  EXPECT_EQ(request(1, true), 0);
  char head[3] = {};
  EXPECT_EQ(_lread(archive_handle, head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "exe");

  // A program name without an extension: the extension is appended, never put in place of
  // a folder's dot.
  mkdir((root + "/a/v1.0").c_str(), 0755);
  f = fopen((root + "/a/v1.0/SETUP.ZIP").c_str(), "wb");
  fputs("zip", f);
  fclose(f);
  strcpy(app.self_path, "A:\\v1.0\\SETUP");
  EXPECT_EQ(request(1), 0);
  EXPECT_EQ(_lread(archive_handle, head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "zip");
  // Only one file is open at the end, so opening the second volume closed the first.
  EXPECT_EQ(host_open_files(), 1) << "the previous volume is closed";
}

// On a UNC program path each request shows a box, even the one for disk 1. Each box is answered
// Ignore, and the disk number then follows the request.
TEST_F(DiskPrompt, AUncProgramPathAsksForEveryDisk) {
  host_map_unc(root + "/unc");
  mkdir((root + "/unc").c_str(), 0755);
  mkdir((root + "/unc/srv").c_str(), 0755);
  mkdir((root + "/unc/srv/share").c_str(), 0755);
  FILE* f = fopen((root + "/unc/srv/share/SETUP.ZIP").c_str(), "wb");
  fclose(f);
  strcpy(app.self_path, "\\\\srv\\share\\SETUP.EXE");
  host_push_answer(IDIGNORE);
  host_push_answer(IDIGNORE);
  EXPECT_EQ(request(1), 0);
  EXPECT_EQ(request(2), 0);
  EXPECT_EQ(host_boxes().size(), 2u);
  EXPECT_EQ(span.disk_number, 2);
}

}  // namespace
