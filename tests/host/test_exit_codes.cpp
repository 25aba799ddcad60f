// Exit codes: every failure path of a run sets the code of its kind, and the box (or in
// silent mode the report) stays what it was.
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/error_frame.h"
#include "extract/extract_state.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

// Builds n lowercase letters with letter i = 'a' + (7i + i/13) mod 26, so the payload is never one
// repeated byte; for example i=0 gives 'a', i=1 gives 'h', and i=13 gives (91+1) mod 26 = 14,
// which is 'o'.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 13) % 26);
  return s;
}

// The using-declarations make install and set_password public, so the table's lambdas can call
// them through a plain RunExitCodes reference.
class RunExitCodes : public ExtractTest {
 public:
  // The table's rows arrange the run through these.
  using ExtractTest::install;
  using ExtractTest::set_password;
  // Makes the output folder if it is missing (the mkdir result is ignored because the folder may
  // already exist), then writes data to a file in it, so the row has a file that is already there
  // when the run starts.
  void put_file(const std::string& relative, const std::string& data) {
    mkdir(out().c_str(), 0755);
    FILE* f = fopen(out(relative).c_str(), "w");
    fputs(data.c_str(), f);
    fclose(f);
  }
};

// Flipping the stored CRC's lowest bit leaves "alpha" unmatched, so the run stops on a CRC error
// for a.txt.
std::string with_bad_crc() {
  Local h = file_header("a.txt", "alpha");
  h.crc ^= 1;
  return Archive().raw(local_record(h) + "alpha", "a.txt").finish();
}

// Flag bit 0 marks the entry as encrypted; the data is encrypted with "pw" using the CRC's high
// byte, and the compressed size follows the encrypted length rather than that of "hidden".
std::string encrypted() {
  Local h = file_header("secret.txt", "hidden");
  h.flags = 1;
  std::string data = encrypt("pw", "hidden", uint8_t(h.crc >> 24));
  h.compressed = uint32_t(data.size());
  return Archive().raw(local_record(h) + data, h.name).finish();
}

TEST_F(RunExitCodes, EachFailurePathEndsWithTheCodeOfItsKind) {
  struct Case {
    const char* what;
    std::function<void(RunExitCodes&)> arrange;
    int unwind;
    int exit;
    size_t boxes;  // a failure's box, or the question the user cancelled
  } cases[] = {
      {"everything unpacked", [](RunExitCodes& t) { t.install(Archive().file("a.txt", "a").finish()); },
       0, EXIT_OK, 0},
      {"CRC error", [](RunExitCodes& t) { t.install(with_bad_crc()); }, UNWIND_ERROR,
       EXIT_ARCHIVE_ERROR, 1},
      {"entry without a name",
       [](RunExitCodes& t) {
         Local h = file_header("", "x");
         t.install(Archive().raw(local_record(h) + "x", "").finish());
       },
       UNWIND_ERROR, EXIT_ARCHIVE_ERROR, 1},
      {"archive cut short",
       [](RunExitCodes& t) {
         t.install(Archive().file("a.txt", "alpha").finish());
         // A start offset far past the archive's end makes the read run out early, which is an
         // unexpected end and not a damaged archive.
         config_block.archive_start = 100000;
       },
       UNWIND_ERROR, EXIT_UNEXPECTED_END, 1},
      {"archive start unreachable",
       [](RunExitCodes& t) {
         t.install(Archive().file("a.txt", "alpha").finish());
         config_block.archive_start = 0xFFFFFFFFu;
       },
       UNWIND_ERROR, EXIT_UNEXPECTED_END, 1},
      {"unsupported method",
       [](RunExitCodes& t) {
         Local h = file_header("m.bin", "data");
         h.method = 12;
         t.install(Archive().raw(local_record(h) + "data", "m.bin").finish());
       },
       UNWIND_ERROR, EXIT_UNSUPPORTED, 1},
      {"out of memory",
       [](RunExitCodes& t) {
         t.install(Archive().file("p.bin", pattern(3000), 8).finish());
         // Every allocation fails from the first one on; the loop turns this off again right after
         // the run.
         host_fail_alloc_after(0);
       },
       UNWIND_ERROR, EXIT_NO_MEMORY, 1},
      {"disk full",
       [](RunExitCodes& t) {
         t.install(Archive().file("big.bin", pattern(5000)).finish());
         // Only 3000 of the 5000 bytes can be written, so the disk fills part way through the
         // file.
         host_limit_writes(3000);
       },
       UNWIND_ERROR, EXIT_DISK_FULL, 1},
      {"unsafe name", [](RunExitCodes& t) { t.install(Archive().file("../evil.txt", "x").finish()); },
       UNWIND_ERROR, EXIT_ENTRY_FAILED, 1},
      {"folder in the way of a file",
       [](RunExitCodes& t) {
         // A file named d stands where d/x.txt needs a folder.
         t.put_file("d", "a file where a folder is wanted");
         t.install(Archive().file("d/x.txt", "x").finish());
       },
       UNWIND_ERROR, EXIT_ENTRY_FAILED, 1},
      {"no password",
       [](RunExitCodes& t) {
         t.install(encrypted());
         // A password is required but none is set, which gives the same code as a wrong one.
         app.password_required = true;
       },
       UNWIND_ERROR, EXIT_BAD_PASSWORD, 1},
      {"wrong password",
       [](RunExitCodes& t) {
         t.install(encrypted());
         app.password_required = true;
         t.set_password("not it");
       },
       UNWIND_ERROR, EXIT_BAD_PASSWORD, 1},
      {"Cancel at the overwrite question",
       [](RunExitCodes& t) {
         t.put_file("a.txt", "old");
         t.install(Archive().file("a.txt", "new").finish());
         // Cancel unwinds with UNWIND_CANCEL rather than UNWIND_ERROR, yet the question still
         // counts as the row's one box.
         host_push_answer(IDCANCEL);
       },
       UNWIND_CANCEL, EXIT_CANCELLED, 1},
      {"abort question answered Yes",
       [](RunExitCodes& t) {
         t.install(Archive().file("big.bin", pattern(5000)).finish());
         // Answering the abort question yes adds no box, so this row expects zero boxes while it
         // still exits with EXIT_CANCELLED.
         host_push_abort(true);
       },
       UNWIND_ERROR, EXIT_CANCELLED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tearing down and setting up again gives each row a fresh fixture; the framework's own
    // TearDown cleans up after the last row.
    TearDown();
    SetUp();
    c.arrange(*this);
    // Resetting exit_code first means the check sees only what this run set.
    exit_code = EXIT_OK;
    EXPECT_EQ(run(), c.unwind);
    // Allocations are enabled again before the checks, so they and the next row's setup can
    // allocate.
    host_fail_alloc_after(-1);
    EXPECT_EQ(exit_code, c.exit);
    EXPECT_EQ(host_boxes().size(), c.boxes);
  }
}

// A file kept by answering No is a run that did not unpack everything, in every mode.
TEST_F(RunExitCodes, AFileKeptAtTheQuestionEndsWithOne) {
  put_file("a.txt", "old");
  install(Archive().file("a.txt", "new a").file("b.txt", "new b").finish());
  // No keeps a.txt; the run still returns 0 and unpacks b.txt, but the exit code records the kept
  // file.
  host_push_answer(IDNO);
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(exit_code, EXIT_KEPT_FILES);
  EXPECT_EQ(read_file(out("a.txt")), "old");
  EXPECT_EQ(read_file(out("b.txt")), "new b");
}

// Silent mode asks nothing: an existing file is kept, the run goes on, and the code and
// the console say so.
TEST_F(RunExitCodes, SilentRunsKeepExistingFilesWithoutAskingAndSaySo) {
  put_file("a.txt", "old");
  install(Archive().file("a.txt", "new a").file("b.txt", "new b").finish());
  app.silent = true;
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(exit_code, EXIT_KEPT_FILES);
  EXPECT_EQ(read_file(out("a.txt")), "old");
  EXPECT_EQ(read_file(out("b.txt")), "new b");
  EXPECT_EQ(host_console_text(),
            "File C:\\out\\a.txt already exists.  Kept the existing file.\r\n");
}

TEST_F(RunExitCodes, SilentFailuresGoToTheConsoleAndTheLogInsteadOfABox) {
  install(with_bad_crc());
  app.silent = true;
  // C:\run.log names the file at root + "/run.log", and the line written there first shows that
  // the log is appended to and not replaced.
  char log_path[] = "C:\\run.log";
  app.log_path = log_path;
  FILE* f = fopen((root + "/run.log").c_str(), "w");
  fputs("earlier line\r\n", f);
  fclose(f);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(exit_code, EXIT_ARCHIVE_ERROR);
  char line[200];
  // The message gives the CRC the data has first and the stored one, flipped by with_bad_crc,
  // second.
  snprintf(line, sizeof line,
           "ZIP damaged: file C:\\out\\a.txt: Bad CRC %08x (should be %08x).  Possible cause: "
           "file transfer error.\r\n",
           crc_of("alpha"), crc_of("alpha") ^ 1);
  EXPECT_EQ(host_console_text(), line);
  EXPECT_EQ(read_file(root + "/run.log"), "earlier line\r\n2026-01-02 03:04:05 " + std::string(line))
      << "the log is appended to, each line with its time";
}

TEST_F(RunExitCodes, SilentRunsWithoutAParentConsoleStillWriteTheLog) {
  install(with_bad_crc());
  app.silent = true;
  // Without a parent console nothing is written to the console, but the log still gets the
  // failure.
  host_set_parent_console(false);
  char log_path[] = "C:\\run.log";
  app.log_path = log_path;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(host_console_text(), "");
  EXPECT_NE(read_file(root + "/run.log").find("Bad CRC"), std::string::npos);
}

}  // namespace
