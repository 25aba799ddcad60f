// The program run after unpacking: its command line, its exit code as the self-extractor's
// own, the failures that end with 90, and the temporary folder that is removed after the
// whole process tree without ever leaving it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exit_code.h"
#include "platform/platform.h"
#include "sfx_fixture.h"
#include "startup/run_program.h"
#include "startup/startup.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

bool exists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

TEST(RunCommand, JoinsTheProgramToTheFolderQuotedAndAppendsTheArguments) {
  const struct {
    const char* folder;
    const char* run;
    const char* extra;
    const char* line;
  } cases[] = {
      {"C:\\out", "setup.exe", nullptr, "\"C:\\out\\setup.exe\""},
      {"C:\\out", "setup.exe /q  /x", nullptr, "\"C:\\out\\setup.exe\" /q  /x"},
      {"C:\\", "bin/setup.exe", nullptr, "\"C:\\bin\\setup.exe\""},
      {"C:\\my files", "\"my setup.exe\" /q", "/lang:en x",
       "\"C:\\my files\\my setup.exe\" /q /lang:en x"},
      {"C:\\out", "\"a b\\c.exe\"", "-v", "\"C:\\out\\a b\\c.exe\" -v"},
      {"C:\\out", "run.exe", "\"two words\"", "\"C:\\out\\run.exe\" \"two words\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    char* line = build_run_command(c.folder, c.run, c.extra);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, c.line);
    LocalFree(line);
  }
}

class RunProgram : public StartupTest {
 protected:
  int run(const std::string& tail) {
    tail_copy = host_wide(tail);
    return sfx_main(GetModuleHandleA(nullptr), nullptr, tail_copy.c_str(), 0);
  }
  void install_run(const std::string& run_text, uint32_t flags) {
    FakeSfxPlan plan;
    plan.texts[0] = "C:\\out dir";
    plan.run = run_text;
    plan.flags |= flags;
    plan.archive = bytes_of(zipfx::Archive().file("setup.exe", "MZ").finish());
    install(build_fake_sfx(plan));
  }
  std::u16string tail_copy;
};

TEST_F(RunProgram, TheProgramsExitCodeBecomesTheSelfExtractorsAfterTheWholeTree) {
  install_run("setup.exe /q", CF_RUN | CF_SILENT);
  host_script_process(0, 7, 3);
  EXPECT_EQ(run(" -- /lang:en"), 7);
  ASSERT_EQ(host_processes().size(), 1u);
  const RecordedProcess& p = host_processes()[0];
  EXPECT_EQ(p.command_line, "\"C:\\out dir\\setup.exe\" /q /lang:en");
  EXPECT_EQ(p.folder, "C:\\out dir");
  EXPECT_TRUE(p.suspended && p.in_job && p.resumed);
  EXPECT_EQ(host_job_polls(), 3);  // waited until the job had no process left
  EXPECT_TRUE(exists(root + "/out dir/setup.exe"));
}

// The log of a silent run, line by line, each with its time: the start, the folder, every
// kept file or failure, the program and its exit code, the end with the run's exit code.
// A kept file ends with 1 and the program is not started, which the log says.
TEST_F(RunProgram, TheLogTellsEachEventWithItsTime) {
  const char* const start =
      "2026-01-02 03:04:05 start: Vellox Self-Extractor " SFX_VERSION ", 64-bit stub, "
      "C:\\SFX\\SETUP.EXE";
  const char* const into = "2026-01-02 03:04:05 silent run into C:\\out dir";
  struct Case {
    const char* what;
    bool existing;  // setup.exe is already in the folder
    const char* tail;
    int exit;
    std::vector<std::string> lines;  // after the start line
  } cases[] = {
      {"program run", false, " /silent /log:C:\\run.log -- x", 7,
       {into, "2026-01-02 03:04:05 1 file(s) unzipped successfully",
        "2026-01-02 03:04:05 program started: \"C:\\out dir\\setup.exe\" /q x",
        "2026-01-02 03:04:05 program ended with exit code 7",
        "2026-01-02 03:04:05 end: exit code 7"}},
      {"file kept", true, " /silent /log:C:\\run.log", EXIT_KEPT_FILES,
       {into,
        "2026-01-02 03:04:05 File C:\\out dir\\setup.exe already exists.  Kept the existing file.",
        "2026-01-02 03:04:05 0 file(s) unzipped successfully",
        "2026-01-02 03:04:05 Existing files were kept, so setup.exe /q was not started.",
        "2026-01-02 03:04:05 end: exit code 1"}},
      {"wrong command line", false, " /silent /log:C:\\run.log /x", EXIT_COMMAND_LINE,
       {"2026-01-02 03:04:05 Wrong command line: unknown switch: /x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    install_run("setup.exe /q", CF_RUN);
    if (c.existing) {
      mkdir((root + "/out dir").c_str(), 0755);
      FILE* f = fopen((root + "/out dir/setup.exe").c_str(), "w");
      fclose(f);
    }
    host_script_process(0, 7, 0);
    EXPECT_EQ(run(c.tail), c.exit);
    std::vector<std::string> lines;
    std::string log = zipfx::read_file(root + "/run.log");
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(log.substr(at, end - at));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], start);
    if (c.exit == EXIT_COMMAND_LINE) {  // then the switch list, and the end
      EXPECT_EQ(lines[1], c.lines[0]);
      EXPECT_EQ(lines.back(), "2026-01-02 03:04:05 end: exit code 10");
    } else {
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
    }
    EXPECT_EQ(host_processes().size(), c.exit == 7 ? 1u : 0u);
  }
}

TEST_F(RunProgram, TheDoubleDashIsTheSelfExtractorsOnlyWithARunText) {
  const struct {
    const char* run;
    uint32_t flags;
    const char* tail;
    int exit;
    const char* folder;  // host folder the files went to, or null for none
    const char* line;    // command line started, or null for none
  } cases[] = {
      {"setup.exe", CF_RUN, " /silent C:\\there -- a b", EXIT_OK, "there",
       "\"C:\\there\\setup.exe\" a b"},
      {"setup.exe", CF_RUN, " /silent C:\\there --", EXIT_OK, "there",
       "\"C:\\there\\setup.exe\""},
      {"setup.exe", CF_RUN, " /silent C:\\x--y", EXIT_OK, "x--y", "\"C:\\x--y\\setup.exe\""},
      // Without a program to run "--" is a word like any other: an unknown switch.
      {"", 0, " /silent C:\\a -- b", EXIT_COMMAND_LINE, nullptr, nullptr},
      // A run text without CF_RUN is not read: the file behaves as one without it.
      {"setup.exe", 0, " /silent C:\\a -- b", EXIT_COMMAND_LINE, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    TearDown();
    SetUp();
    install_run(c.run, c.flags);
    EXPECT_EQ(run(c.tail), c.exit);
    if (c.folder) EXPECT_TRUE(exists(root + "/" + c.folder + "/setup.exe"));
    else EXPECT_FALSE(exists(root + "/a"));
    if (c.line) {
      ASSERT_EQ(host_processes().size(), 1u);
      EXPECT_EQ(host_processes()[0].command_line, c.line);
    } else {
      EXPECT_TRUE(host_processes().empty());
    }
  }
}

TEST_F(RunProgram, AFailedStartEndsWith90AndItsTextAndNoFailedRunStartsIt) {
  // Silent: the text on the console; with the dialog: a box.
  install_run("missing.exe", CF_RUN | CF_SILENT);
  host_script_process(ERROR_FILE_NOT_FOUND, 0, 0);
  EXPECT_EQ(run(""), EXIT_RUN_FAILED);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_NE(host_console_text().find("Can't run program: C:\\out dir\\missing.exe\r\n"),
            std::string::npos)
      << host_console_text();

  TearDown();
  SetUp();
  install_run("missing.exe", CF_RUN | CF_AUTO);
  host_script_process(ERROR_FILE_NOT_FOUND, 0, 0);
  host_set_dialog_hook([](void*) { exit_code = EXIT_OK; });
  EXPECT_EQ(run(""), EXIT_RUN_FAILED);
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text, "Can't run program: C:\\out dir\\missing.exe");
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));

  // A run that did not unpack everything starts nothing.
  TearDown();
  SetUp();
  FakeSfxPlan plan;
  plan.texts[0] = "C:\\out";
  plan.run = "setup.exe";
  plan.flags |= CF_RUN | CF_SILENT;
  zipfx::Local h = zipfx::file_header("a.txt", "alpha");
  h.crc ^= 1;
  plan.archive = bytes_of(zipfx::Archive().raw(zipfx::local_record(h) + "alpha", "a.txt").finish());
  install(build_fake_sfx(plan));
  EXPECT_EQ(run(""), EXIT_ARCHIVE_ERROR);
  EXPECT_TRUE(host_processes().empty());
}

std::string temp_host;  // host folder behind the temporary folder, for the poll hook
int busy_looks_with_folder;

// While the tree runs: the program's folder is still there, and the program plants links
// to the outside in it (a folder link at the top, a file link deep down).
void plant_links() {
  std::vector<std::filesystem::path> made;
  for (const auto& e : std::filesystem::directory_iterator(temp_host)) made.push_back(e.path());
  if (made.size() != 1 || !std::filesystem::exists(made[0] / "setup.exe")) return;
  ++busy_looks_with_folder;
  std::filesystem::path keep = std::filesystem::path(temp_host).parent_path();
  std::error_code ignored;
  std::filesystem::create_directory_symlink(keep / "keep", made[0] / "dirlink", ignored);
  std::filesystem::create_symlink(keep / "keep.txt", made[0] / "sub" / "deep" / "filelink",
                                  ignored);
}

TEST_F(RunProgram, TheTemporaryFolderGoesAfterTheTreeAndNeverLeadsOutside) {
  ASSERT_EQ(mkdir((root + "/keep").c_str(), 0755), 0);
  std::ofstream(root + "/keep/precious.txt") << "x";
  std::ofstream(root + "/keep.txt") << "y";
  ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0755), 0);
  temp_host = root + "/tmp";
  host_set_env("TMP", "C:\\tmp");
  FakeSfxPlan plan;
  plan.texts[0] = "C:\\ignored";
  plan.run = "setup.exe";
  plan.flags |= CF_RUN | CF_TEMP | CF_SILENT;
  plan.archive =
      bytes_of(zipfx::Archive().file("setup.exe", "MZ").file("sub/deep/a.txt", "a").finish());
  install(build_fake_sfx(plan));
  host_script_process(0, 3, 2);
  busy_looks_with_folder = 0;
  host_set_job_poll_hook(plant_links);
  EXPECT_EQ(run(""), 3);
  EXPECT_EQ(busy_looks_with_folder, 3);  // two busy looks and the last, idle one
  ASSERT_EQ(host_processes().size(), 1u);
  EXPECT_EQ(host_processes()[0].folder.rfind("C:\\tmp\\vx", 0), 0u) << host_processes()[0].folder;
  EXPECT_TRUE(std::filesystem::is_empty(temp_host));
  EXPECT_TRUE(exists(root + "/keep/precious.txt"));
  EXPECT_TRUE(exists(root + "/keep.txt"));
  EXPECT_FALSE(exists(root + "/ignored"));
}

TEST_F(RunProgram, ATemporaryFolderThatCannotBeMadeEndsWith90BeforeAnythingIsUnpacked) {
  host_set_env("TMP", "C:\\no such folder");
  install_run("setup.exe", CF_RUN | CF_TEMP | CF_SILENT);
  EXPECT_EQ(run(""), EXIT_RUN_FAILED);
  EXPECT_EQ(host_console_text().rfind("Could not create \"C:\\no such folder\\vx", 0), 0u)
      << host_console_text();
  EXPECT_TRUE(host_processes().empty());
  EXPECT_FALSE(exists(root + "/out dir"));
}

}  // namespace
