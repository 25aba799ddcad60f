// Entry extraction over crafted archives: output paths, folders, the overwrite question,
// the decoders, the CRC check, file times, and every failure with its exact text.
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "ui/ui.h"
#include "zip_fixture.h"
#include "ui/ui_host.h"

using namespace zipfx;

namespace {

using Entry = ExtractTest;

// Returns the same bytes for the same size on every call, since the generator always restarts from
// the seed 12345; because it advances once per index, pattern(n) is a prefix of pattern(m) for any
// n below m.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh byte is one of the five letters 'a' to 'e', chosen by (x >> 16) % 5, so
    // deflate finds repeats; the other bytes take the state's top byte.
    s[i] = char((i % 7 == 0) ? 'a' + (x >> 16) % 5 : (x >> 24));  // some repeats for deflate
  }
  return s;
}

TEST_F(Entry, WritesStoredAndDeflatedDataByteForByte) {
  // The sizes cover empty, one byte, each side of 2048 and of 4096, and 70000, which passes 65535.
  const size_t sizes[] = {0, 1, 2047, 2048, 2049, 4096, 5000, 70000};
  Archive archive;
  // 8 sizes times 2 methods give the 16 entries counted below, each method in its own folder, m0/
  // or m8/.
  for (size_t size : sizes)
    for (uint16_t method : {0, 8})
      archive.file("m" + std::to_string(method) + "/" + std::to_string(size) + ".bin",
                   pattern(size), method);
  install(archive.finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  for (size_t size : sizes)
    for (int method : {0, 8}) {
      std::string name = "m" + std::to_string(method) + "/" + std::to_string(size) + ".bin";
      EXPECT_EQ(read_file(out(name)), pattern(size)) << name;
    }
  EXPECT_EQ(ext.files_extracted, 16u);
  // One open host file is the same count the failure tests use to show that the output file was
  // closed.
  EXPECT_EQ(host_open_files(), 1);
}

// The folder is the unzip_folder text, stored is the name in the archive, and written is where the
// file must land; each case's content is its written path.
struct PathCase {
  const char* folder;
  const char* stored;
  const char* written;  // below the host root
};

TEST_F(Entry, JoinsTheStoredNameUnderTheFolder) {
  // The cases cover a trailing separator on the folder, forward slashes in the folder, backslashes
  // in the stored name, one leading '/' or "./" dropped, and "a..b" and ".hidden" kept as plain
  // names.
  const PathCase cases[] = {
      {"C:\\out", "a/b/c.txt", "out/a/b/c.txt"},
      {"C:\\out\\", "a/b/c.txt", "out/a/b/c.txt"},
      {"C:/out/", "a\\b\\c.txt", "out/a/b/c.txt"},
      {"C:\\out", "/lead.txt", "out/lead.txt"},
      {"C:\\deep\\er", "x.txt", "deep/er/x.txt"},
      {"C:\\out", "./dot.txt", "out/dot.txt"},
      {"C:\\out", "a..b/.hidden", "out/a..b/.hidden"},
  };
  // The first two cases write the same out/a/b/c.txt, so without this the second run would stop at
  // the overwrite question.
  app.overwrite_all = true;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.stored);
    strcpy(app.unzip_folder, c.folder);
    install(Archive().file(c.stored, c.written).finish());
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty());
    // The content equals the written path, so a file put at the wrong place holds text that does
    // not match.
    EXPECT_EQ(read_file(root + "/" + c.written), c.written);
  }
}

TEST_F(Entry, AFolderEntryCreatesItsFolderAndCountsNoFile) {
  // "a\\b\\" makes both a/ and a/b/; tree lists sorted entries with folders ending in '/'.
  install(Archive().folder("docs/").folder("a\\b\\").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"a/", "a/b/", "docs/"}));
  EXPECT_EQ(ext.files_extracted, 0u);
}

// A folder entry drops one leading separator exactly as a file entry does; kept, it made
// an empty component that Windows looks up as "C:\out\" and then fails to create.
TEST_F(Entry, AFolderEntryDropsOneLeadingSeparatorLikeAFile) {
  // "/" alone names the destination folder itself, so "out" must exist as a folder.
  const PathCase cases[] = {
      {"C:\\out", "/docs/", "out/docs"},
      {"C:\\out\\", "/docs/", "out/docs"},
      {"C:\\out", "\\a\\b\\", "out/a/b"},
      {"C:/out/", "/a/b/", "out/a/b"},
      {"C:\\out", "/", "out"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.stored);
    // Boxes pile up across the cases, so each case compares against the count taken before its own
    // run.
    size_t shown = host_boxes().size();
    strcpy(app.unzip_folder, c.folder);
    install(Archive().folder(c.stored).finish());
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(host_boxes().size(), shown);
    struct stat st;
    // The check needs a folder here, so stat must succeed and S_ISDIR must be true.
    EXPECT_TRUE(stat((root + "/" + c.written).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(ext.files_extracted, 0u);
  }
}

TEST_F(Entry, CreatesBelowAUncShareButNeverTheServerOrShare) {
  // The \\srv\share prefix maps to root/unc; at first only that folder exists, without srv or
  // share.
  host_map_unc(root + "/unc");
  mkdir((root + "/unc").c_str(), 0755);
  strcpy(app.unzip_folder, "\\\\srv\\share\\out");
  install(Archive().file("f.txt", "unc").finish());
  // With server and share missing, the run must not make them, so making the whole folder fails.
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Could not create \"\\\\srv\\share\\out\" - unzip operation cancelled.");

  mkdir((root + "/unc/srv").c_str(), 0755);
  mkdir((root + "/unc/srv/share").c_str(), 0755);
  install(Archive().file("f.txt", "unc").finish());
  EXPECT_EQ(run(), 0);
  // The box counted here is the one from the first run; the second run adds none.
  EXPECT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(read_file(root + "/unc/srv/share/out/f.txt"), "unc");
}

struct FailureCase {
  const char* what;
  // Sets up the disk or app state before the run; it gets the host root.
  void (*arrange)(const std::string& root);
  std::string archive;
  // An empty text means only the "Bad CRC" prefix is checked, because the table does not spell out
  // the CRC of a cut stream.
  std::string expected;
  const char* cut;  // the file the failure cut short, gone before the box (null: none made)
};

// Arrange step for the cases that need no setup.
void nothing(const std::string&) {}
// Puts a folder where x.txt must go, and sets overwrite_all so that no question comes first and
// the failure is the file creation itself.
void folder_as_file(const std::string& root) {
  mkdir((root + "/out").c_str(), 0755);
  mkdir((root + "/out/x.txt").c_str(), 0755);
  app.overwrite_all = true;
}
// Puts a plain file "a" where the folder a must be made, so making C:\out\a\b fails.
void file_as_folder(const std::string& root) {
  mkdir((root + "/out").c_str(), 0755);
  FILE* f = fopen((root + "/out/a").c_str(), "w");
  fclose(f);
}
// The drive letter Q is the one the expected text names as not valid.
void invalid_drive(const std::string&) { strcpy(app.unzip_folder, "Q:\\x"); }

// Builds the table anew on each call; the instantiation calls it once to count the rows and each
// test once to take its own row.
std::vector<FailureCase> failure_cases() {
  Local bad_method = file_header("m12.bin", "data");
  bad_method.method = 12;
  Local bad_crc = file_header("a.txt", "abc");
  bad_crc.crc = 0x12345678;
  Local utf8_crc = file_header("gr\xC3\xBC\xC3\x9F" "e.txt", "abc");
  // Flag bit 0x800 marks the name as UTF-8, and the expected box shows those same bytes.
  utf8_crc.flags = 0x800;
  utf8_crc.crc = 0x12345678;
  // The header's compressed size is half the deflate stream and only that half follows it, so the
  // inflater runs out of input partway through the 3000 bytes.
  std::string cut = deflate_raw(pattern(3000));
  Local cut_stream = file_header("cut.bin", pattern(3000), 8);
  cut_stream.compressed = uint32_t(cut.size() / 2);
  // The last row is a lone local record with only 2 of its 10 stored bytes and no finish(), so
  // reading goes past the end of the data.
  return {
      {"drive missing", invalid_drive, Archive().file("a.txt", "a").finish(),
       "Drive Q is not a valid drive, unzip operation cancelled.", nullptr},
      {"folder blocked by a file", file_as_folder, Archive().file("a/b/c.txt", "c").finish(),
       "Could not create \"C:\\out\\a\\b\" - unzip operation cancelled.", nullptr},
      {"file blocked by a folder", folder_as_file, Archive().file("x.txt", "x").finish(),
       "Can't create output file: C:\\out\\x.txt", nullptr},
      {"method 12 with data", nothing, Archive().raw(local_record(bad_method) + "data").finish(),
       "Unsupported compression method", "m12.bin"},
      {"CRC differs", nothing, Archive().raw(local_record(bad_crc) + "abc").finish(),
       "ZIP damaged: file C:\\out\\a.txt: Bad CRC 352441c2 (should be 12345678).  Possible "
       "cause: file transfer error.",
       "a.txt"},
      {"CRC differs, UTF-8 name", nothing, Archive().raw(local_record(utf8_crc) + "abc").finish(),
       "ZIP damaged: file C:\\out\\gr\xC3\xBC\xC3\x9F" "e.txt: Bad CRC 352441c2 (should be "
       "12345678).  Possible cause: file transfer error.",
       "gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"deflate stream cut short", nothing,
       Archive().raw(local_record(cut_stream) + cut.substr(0, cut.size() / 2)).finish(),
       "", "cut.bin"},
      {"stored data past the end", nothing, local_record(file_header("s.bin", "0123456789")) + "01",
       ExtractTest::read_failure(2), "s.bin"},
  };
}

// The parameter is the row index into failure_cases().
class EntryFailure : public ExtractTest, public ::testing::WithParamInterface<int> {};

// What the user could find of the file while reading the box.
std::string file_at_box;
// Globals, because the box hook is a plain function with no context; look_at_file records whether
// the cut file still exists at the moment the box is shown.
bool present_at_box;
void look_at_file() { present_at_box = file_present(file_at_box); }

TEST_P(EntryFailure, ShowsOneBoxAfterRemovingTheFileItCutShort) {
  FailureCase c = failure_cases()[size_t(GetParam())];
  SCOPED_TRACE(c.what);
  c.arrange(root);
  install(c.archive);
  // "none" stands in for cases that make no file; present_at_box is then never checked.
  file_at_box = out(c.cut ? c.cut : "none");
  // Starts true, so a box hook that never ran fails the check below.
  present_at_box = true;
  host_set_box_hook(look_at_file);
  EXPECT_EQ(run(), UNWIND_ERROR);
  std::string text = only_box();
  // The CRC that follows the prefix is not fixed by the case.
  if (c.expected.empty())
    EXPECT_EQ(text.rfind("ZIP damaged: file C:\\out\\cut.bin: Bad CRC ", 0), 0u) << text;
  else
    EXPECT_EQ(text, c.expected);
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));
  if (c.cut) {
    EXPECT_FALSE(present_at_box) << "the box came up with the cut file still there";
    EXPECT_FALSE(file_present(out(c.cut)));
  }
  // The extractor's output handle field must also be back at 0.
  EXPECT_EQ(host_open_files(), 1) << "the output file must be closed";
  EXPECT_EQ(ext.output_file, 0);
}

// Only the file being written goes: whole files before it stay, and so does a file the
// user kept at the overwrite question, also when the failure comes right after it.
TEST_F(Entry, AFailureRemovesOnlyTheFileItCutShort) {
  // kept.txt exists beforehand with the user's text, so it is the only entry that asks the
  // question.
  mkdir(out().c_str(), 0755);
  FILE* f = fopen(out("kept.txt").c_str(), "w");
  fputs("the user's own", f);
  fclose(f);
  Local bad_crc = file_header("bad.txt", "abc");
  bad_crc.crc = 0x12345678;
  install(Archive()
              .file("whole.txt", "whole")
              .file("kept.txt", "from the archive")
              .raw(local_record(bad_crc) + "abc", "bad.txt")
              .finish());
  // IDNO keeps kept.txt; bad.txt then fails its CRC right after that question.
  host_push_answer(IDNO);
  EXPECT_EQ(run(), UNWIND_ERROR);
  // Only the cut bad.txt is gone; whole.txt and the user's kept.txt stay as they were.
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"kept.txt", "whole.txt"}));
  EXPECT_EQ(read_file(out("whole.txt")), "whole");
  EXPECT_EQ(read_file(out("kept.txt")), "the user's own");
}

// Yes at the question makes the file the run's own: cut short, it goes like any other.
TEST_F(Entry, AFileReplacedAndCutShortIsRemoved) {
  mkdir(out().c_str(), 0755);
  FILE* f = fopen(out("big.bin").c_str(), "w");
  fputs("old", f);
  fclose(f);
  install(Archive().file("big.bin", pattern(5000)).finish());
  host_push_answer(IDYES);
  // Writes stop after 3000 bytes, so the 5000-byte file fails partway, after the old file was
  // replaced.
  host_limit_writes(3000);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_FALSE(file_present(out("big.bin")));
}

// Gives one test per table row, from index 0 to the row count minus one.
INSTANTIATE_TEST_SUITE_P(Table, EntryFailure, ::testing::Range(0, int(failure_cases().size())));

// A run looks at the destination's drive once and remembers the last folder it made or
// found; neither may carry over into the next run, whose folder or disk may differ.
TEST_F(Entry, EachRunLooksAtTheDriveAndTheFoldersAfresh) {
  // Entries move from a/ to b/ and back into a/ and a/deep/, so the last folder a run used is a/,
  // which the next run's first entry also needs.
  std::string archive = Archive()
                            .file("a/one.txt", "1")
                            .file("b/two.txt", "2")
                            .file("a/deep/four.txt", "4")
                            .file("a/three.txt", "3")  // ends where the next run starts
                            .finish();
  install(archive);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"a/", "a/deep/", "a/deep/four.txt",
                                                   "a/one.txt", "a/three.txt", "b/", "b/two.txt"}));
  // With out removed, a run that remembered a/ as made would skip making it and then fail to
  // create a/one.txt.
  ASSERT_EQ(run_command("rm -rf '" + out() + "'"), 0);
  install(archive);
  EXPECT_EQ(run(), 0) << "the folders of the first run are gone and are made again";
  EXPECT_TRUE(file_present(out("a/deep/four.txt")));
  EXPECT_TRUE(host_boxes().empty());

  // The third run names an invalid drive, so the drive must be checked again instead of reusing
  // the last run's answer.
  strcpy(app.unzip_folder, "Q:\\x");
  install(archive);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Drive Q is not a valid drive, unzip operation cancelled.");
}

// The inflater only answers that its tables found no memory; extraction shows the text.
TEST_F(Entry, OutOfMemoryForADeflatedEntryStopsTheRunWithItsText) {
  install(Archive().file("packed.bin", pattern(3000), 8).file("never.bin", "n").finish());
  // With 0, allocations fail from the start, so the inflater's tables for packed.bin get no
  // memory; -1 turns failing off before the checks.
  host_fail_alloc_after(0);
  EXPECT_EQ(run(), UNWIND_ERROR);
  host_fail_alloc_after(-1);
  EXPECT_EQ(only_box(), "not enough memory");
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));
  EXPECT_EQ(host_open_files(), 1) << "the output file must be closed";
  // The run stops at the first entry, so never.bin is not written.
  EXPECT_FALSE(file_present(out("never.bin")));
}

TEST_F(Entry, MethodTwelveWithoutDataIsAnEmptyFileChecked) {
  // A default Local has no data, so method 12 is never decoded and the file comes out empty and
  // counted.
  Local h;
  h.name = "empty12";
  h.method = 12;
  install(Archive().raw(local_record(h), "empty12").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("empty12")), "");
  EXPECT_EQ(ext.files_extracted, 1u);
}

TEST_F(Entry, AFailedWriteRemovesThePartialFile) {
  install(Archive().file("big.bin", pattern(5000)).file("never.bin", "n").finish());
  // Writes stop after 3000 of 5000 bytes, which gives the disk-full text and a removed partial
  // file.
  host_limit_writes(3000);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Error writing to C:\\out\\big.bin.  Possible cause: disk full.");
  EXPECT_EQ(host_open_files(), 1);
  EXPECT_EQ(ext.output_file, 0);
  EXPECT_FALSE(file_present(out("big.bin")));
  EXPECT_FALSE(file_present(out("never.bin")));
}

TEST_F(Entry, AnAbortMidFileRemovesItWithoutABox) {
  install(Archive().file("first.txt", "whole").file("big.bin", pattern(5000)).finish());
  // Each abort check takes the next answer; the third check, during big.bin, answers true.
  host_push_abort(false);  // after first.txt
  host_push_abort(false);  // after big.bin's first piece
  host_push_abort(true);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(host_open_files(), 1);
  // Only the whole first.txt remains, and the abort shows no box.
  EXPECT_EQ(tree(out()), std::vector<std::string>{"first.txt"});
}

// ---- the overwrite question --------------------------------------------------------

class Overwrite : public ExtractTest {
 protected:
  // Only a.txt exists beforehand, so the run asks exactly one question, for a.txt, and b.txt is
  // written without one.
  void arrange() {
    mkdir(out().c_str(), 0755);
    FILE* f = fopen(out("a.txt").c_str(), "w");
    fputs("old", f);
    fclose(f);
    install(Archive().file("a.txt", "new a").file("b.txt", "new b").finish());
  }
};

TEST_F(Overwrite, NoSkipsExactlyThatEntry) {
  arrange();
  host_push_answer(IDNO);
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(host_boxes().size(), 1u);
  const RecordedBox& box = host_boxes()[0];
  EXPECT_EQ(box.text, "File C:\\out\\a.txt already exists.  Overwrite file?");
  EXPECT_EQ(box.style, UINT(MB_YESNOCANCEL));
  EXPECT_EQ(box.caption, "Vellox Self-Extractor");
  EXPECT_EQ(box.owner, app.main_window);
  EXPECT_EQ(read_file(out("a.txt")), "old");
  EXPECT_EQ(read_file(out("b.txt")), "new b");
  // Only b.txt was written, so the count is 1.
  EXPECT_EQ(ext.files_extracted, 1u);
}

TEST_F(Overwrite, YesReplacesTheFile) {
  arrange();
  host_push_answer(IDYES);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out("a.txt")), "new a");
  EXPECT_EQ(ext.files_extracted, 2u);
}

TEST_F(Overwrite, CancelEndsTheRunWithoutABox) {
  arrange();
  host_push_answer(IDCANCEL);
  // Cancel ends the run as a cancel, not an error, before b.txt is reached.
  EXPECT_EQ(run(), UNWIND_CANCEL);
  EXPECT_EQ(host_boxes().size(), 1u) << "only the question itself";
  EXPECT_FALSE(file_present(out("b.txt")));
  EXPECT_EQ(host_open_files(), 1);
}

TEST_F(Overwrite, OverwriteAllAsksNothing) {
  arrange();
  app.overwrite_all = true;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("a.txt")), "new a");
}

TEST_F(Overwrite, BringsTheVisibleMeterUpToDateBeforeAsking) {
  arrange();
  progress_state.meter_visible = true;
  // 65536 of 100000 bytes is 65.536 percent, sent as position 65.
  ext.bytes_done = 65536;
  config_block.total_uncompressed = 100000;
  host_push_answer(IDNO);
  int repaints = host_repaints();
  EXPECT_EQ(run(), 0);
  ASSERT_FALSE(host_dlg_messages().empty());
  const RecordedDlgMessage& first = host_dlg_messages()[0];
  EXPECT_EQ(first.id, ID_METER);
  EXPECT_EQ(first.message, UINT(MTR_SETPOS));
  EXPECT_EQ(first.wparam, WPARAM(65));
  // The meter window must have been repainted during the run.
  EXPECT_GT(host_repaints(), repaints);
}

TEST_F(Overwrite, AnEncryptedEntryDeclinedIsPassedOverWithoutAPasswordCheck) {
  mkdir(out().c_str(), 0755);
  FILE* f = fopen(out("secret.txt").c_str(), "w");
  fclose(f);
  // The existing secret.txt makes the encrypted entry ask first, and no password is ever set.
  Local h = file_header("secret.txt", "s3cret");
  h.flags = 1;
  // The check byte is the CRC's top byte; the compressed size covers the encrypted data.
  std::string data = encrypt("pw", "s3cret", uint8_t(h.crc >> 24));
  h.compressed = uint32_t(data.size());
  install(Archive().raw(local_record(h) + data, "secret.txt").file("open.txt", "o").finish());
  host_push_answer(IDNO);
  EXPECT_EQ(run(), 0) << "no password is needed for an entry that is not written";
  EXPECT_EQ(read_file(out("open.txt")), "o");
}

// ---- file times ----------------------------------------------------------------------

struct TimeCase {
  // These are raw DOS time and date fields; the remaining fields are the expected UTC result.
  uint16_t time, date;
  int year, month, day, hour, minute, second;
};

// timegm reads the fields as UTC, so the expected times do not depend on the host's time zone.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d;
  t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  return timegm(&t);
}

TEST_F(Entry, RestoresTheClampedDosTimeOnTheFile) {
  // For example, 0x7BBD gives hour 15, minute 29 and 29*2 = 58 seconds, and 0x2A6E gives 1980+21 =
  // 2001, month 3, day 14; 0xFFFF clamps hour 31, minute 63 and second 62 to 23:59:58.
  const TimeCase cases[] = {
      {0x6000, 0x5021, 2020, 1, 1, 12, 0, 0},
      {0xFFFF, 0x5021, 2020, 1, 1, 23, 59, 58},     // every time field past its range
      {0x0000, 0x0000, 1980, 1, 1, 0, 0, 0},        // day 0, month 0
      {0x0000, 0x51EF, 2020, 12, 15, 0, 0, 0},      // month 15
      {0x0000, 0x5180, 2020, 12, 1, 0, 0, 0},       // month 12, day 0
      {0x7BBD, 0x2A6E, 2001, 3, 14, 15, 29, 58},
  };
  Archive archive;
  // Each case becomes its own entry, t0 to t5, in one archive.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Local h = file_header("t" + std::to_string(i), "time");
    h.time = cases[i].time, h.date = cases[i].date;
    archive.raw(local_record(h) + "time", h.name);
  }
  install(archive.finish());
  EXPECT_EQ(run(), 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const TimeCase& c = cases[i];
    struct stat st;
    ASSERT_EQ(stat(out("t" + std::to_string(i)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, utc(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << "time " << std::hex << c.time << " date " << c.date;
  }
}

TEST_F(Entry, ADateThatIsNoCalendarDayLeavesTheCreationTime) {
  Local h = file_header("feb30", "x");
  // Year 40 from 1980 is 2020, month 2, day 30.
  h.date = uint16_t((40 << 9) | (2 << 5) | 30);  // 2020-02-30
  install(Archive().raw(local_record(h) + "x", "feb30").finish());
  time_t before = time(nullptr);
  EXPECT_EQ(run(), 0);
  struct stat st;
  ASSERT_EQ(stat(out("feb30").c_str(), &st), 0);
  // An mtime no earlier than the run's start, less two seconds of slack, shows the DOS date was
  // not applied.
  EXPECT_GE(st.st_mtime, before - 2);
  EXPECT_EQ(read_file(out("feb30")), "x");
}

}  // namespace
