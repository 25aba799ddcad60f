// Silent mode from start to end: no box for any outcome, each with its exit code and its
// text on the parent's console.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/exit_code.h"
#include "sfx_fixture.h"
#include "startup/startup.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

namespace {

// Counts the dialogs the program runs through the host's dialog hook. SilentRun::run puts it back
// to zero, so a test reads it after a single run.
int dialogs_run;
void count_dialog(void*) { ++dialogs_run; }

// Copies a string's bytes into the vector form that FakeSfxPlan::archive takes.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Builds a one-entry archive whose local header has its CRC off by the lowest bit. The data
// "alpha" reads whole but fails its check; raw keeps the damaged header exactly as given.
std::string bad_crc_archive() {
  zipfx::Local h = zipfx::file_header("a.txt", "alpha");
  h.crc ^= 1;
  return zipfx::Archive().raw(zipfx::local_record(h) + "alpha", "a.txt").finish();
}

class SilentRun : public StartupTest {
 protected:
  // Installs the counting hook, resets the count, and starts sfx_main with the tail as its command
  // line in wide form. The converted text is kept in a member so it stays alive for the whole
  // call.
  int run(const std::string& tail) {
    host_set_dialog_hook(count_dialog);
    dialogs_run = 0;
    tail_copy = host_wide(tail);
    return sfx_main(GetModuleHandleA(nullptr), nullptr, tail_copy.c_str(), 0);
  }
  std::u16string tail_copy;
};

// Each case arranges the plan, may damage the built bytes, runs with its tail, and then expects
// its exit code with no box and no dialog. A null console entry means only the CRC error's text is
// looked for.
TEST_F(SilentRun, EveryOutcomeEndsWithItsCodeAndTextAndNoWindow) {
  struct Case {
    const char* what;
    void (*arrange)(FakeSfxPlan&);
    void (*damage)(FakeSfx&);
    const char* tail;
    int exit;
    const char* console;
  } cases[] = {
      {"everything unpacked", [](FakeSfxPlan& p) {
         // Two entries, so the console reports "2 file(s)".
         p.archive = bytes_of(zipfx::Archive().file("a.txt", "alpha").file("b.txt", "b").finish());
       }, nullptr, " /silent", EXIT_OK, "2 file(s) unzipped successfully\r\n"},
      {"start-up message not shown", [](FakeSfxPlan& p) {
         // The start-up question is set and asked for, yet a silent run goes on past it and
         // unpacks the plan's default archive, which holds no files.
         p.texts[2] = "Install?";
         p.flags |= CF_STARTUP_ASK;
       }, nullptr, " /silent", EXIT_OK, "0 file(s) unzipped successfully\r\n"},
      {"silent by the builder's flag", [](FakeSfxPlan& p) { p.flags |= CF_SILENT; }, nullptr, "",
       EXIT_OK, "0 file(s) unzipped successfully\r\n"},
      {"damaged header", [](FakeSfxPlan&) {}, [](FakeSfx& s) { s.bytes[400] ^= 1; }, " /silent",
       EXIT_DAMAGED,
       "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer "
       "error\r\n"},
      {"incomplete", [](FakeSfxPlan& p) { p.completeness_word = 0; }, nullptr, " /silent",
       EXIT_DAMAGED,
       "This is an incomplete self-extractor;\nplease re-create the file and try again.\r\n"},
      {"CRC error", [](FakeSfxPlan& p) { p.archive = bytes_of(bad_crc_archive()); }, nullptr,
       " /silent", EXIT_ARCHIVE_ERROR, nullptr},
      {"information text", [](FakeSfxPlan& p) { p.texts[4] = "Built today"; }, nullptr,
       " /silent -info", EXIT_OK, "Built today\r\n"},
      {"information text after an option", [](FakeSfxPlan& p) { p.texts[4] = "Built today"; },
       nullptr, " /silent /log:C:\\x.log -info", EXIT_OK, "Built today\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp gives each case a fresh fixture, so boxes, console text and the
    // installed file of the case before do not carry over.
    TearDown();
    SetUp();
    FakeSfxPlan plan;
    // The builder's default folder, so every case has somewhere to unpack without naming a folder
    // in its tail.
    plan.texts[0] = "C:\\out";
    c.arrange(plan);
    FakeSfx sfx = build_fake_sfx(plan);
    // Damage is applied to the built bytes after build_fake_sfx, so it can break a header the
    // builder has already written.
    if (c.damage) c.damage(sfx);
    install(sfx);
    EXPECT_EQ(run(c.tail), c.exit);
    // The streamed box text is evaluated only when the expectation fails, that is, when at least
    // one box exists.
    EXPECT_TRUE(host_boxes().empty()) << host_boxes()[0].text;
    EXPECT_EQ(dialogs_run, 0);
    if (c.console) EXPECT_EQ(host_console_text(), c.console);
    else EXPECT_NE(host_console_text().find("Bad CRC"), std::string::npos);
  }
}

// Even in a file built silent, /auto runs the folder dialog once. The hook closes it without an
// answer, which gives EXIT_CANCELLED and prints nothing to the console.
TEST_F(SilentRun, AutoStillShowsTheDialogInAFileBuiltSilent) {
  FakeSfxPlan plan;
  plan.flags |= CF_SILENT;
  install(build_fake_sfx(plan));
  EXPECT_EQ(run(" /auto C:\\out"), EXIT_CANCELLED);
  EXPECT_EQ(dialogs_run, 1);
  EXPECT_EQ(host_console_text(), "");
}

// An entry with the traditional encryption, and one with WinZip AES (AE-1, AES-256).
std::string traditional_entry() {
  // Flag bit 0 marks the entry encrypted, and the CRC's top byte is the check byte that encrypt
  // writes into the header.
  zipfx::Local h = zipfx::file_header("secret.txt", "hidden");
  h.flags = 1;
  std::string data = zipfx::encrypt("pw", "hidden", uint8_t(h.crc >> 24));
  h.compressed = uint32_t(data.size());
  return zipfx::local_record(h) + data;
}

std::string aes_entry() {
  zipfx::Local h = zipfx::file_header("secret.txt", "hidden");
  std::string data = zipfx::aes_data("pw", "hidden", 3);
  h.flags = 1;
  // Method 99 together with the field from aes_field marks the entry as AES. The real method is
  // carried inside that field.
  h.method = 99;
  h.compressed = uint32_t(data.size());
  h.extra = zipfx::aes_field(1, 3, 0);
  return zipfx::local_record(h) + data;
}

TEST_F(SilentRun, ThePasswordSwitchOpensEncryptedEntries) {
  const struct {
    const char* tail;
    int exit;
  } cases[] = {
      {" /silent /password:pw C:\\out", EXIT_OK},
      {" /silent /password:wrong C:\\out", EXIT_BAD_PASSWORD},
      {" /silent C:\\out", EXIT_BAD_PASSWORD},
  };
  // Both encryption kinds are tried against the same three tails: the right password, a wrong one,
  // and none at all.
  for (auto entry : {traditional_entry, aes_entry}) {
    FakeSfxPlan plan;
    plan.flags |= CF_PASSWORD;
    plan.archive = bytes_of(zipfx::Archive().raw(entry(), "secret.txt").finish());
    for (const auto& c : cases) {
      // The entry kind is told apart by comparing function pointers.
      SCOPED_TRACE(std::string(entry == aes_entry ? "AES" : "traditional") + c.tail);
      TearDown();
      SetUp();
      install(build_fake_sfx(plan));
      EXPECT_EQ(run(c.tail), c.exit);
      EXPECT_TRUE(host_boxes().empty());
      // Without /password a silent run still shows no password dialog; it fails with
      // EXIT_BAD_PASSWORD instead.
      EXPECT_EQ(host_password_dialogs(), 0);
      if (c.exit == EXIT_OK) EXPECT_EQ(zipfx::read_file(root + "/out/secret.txt"), "hidden");
    }
    // This is checked after the inner loop, so it sees the console of the last case only, the one
    // without /password.
    EXPECT_EQ(host_console_text(), "No password specified\r\n");
  }
}

// %NAME% in the builder's folder, expanded at run time only when the builder set the flag.
TEST_F(SilentRun, TheDefaultFolderExpandsEnvironmentNamesWithinItsLimit) {
  // "C:\" (3) plus 250 plus "\123456" (7) gives 260 characters and expands. One more digit gives
  // 261, and the folder is then kept as written.
  const std::string long_value(250, 'v');
  struct Case {
    const char* folder;
    uint32_t flags;
    std::string expected;
  } cases[] = {
      {"%ProgramFiles%\\Vendor", CF_EXPAND_FOLDER, "C:\\Program Files\\Vendor"},
      {"%programfiles%\\%UNKNOWN%", CF_EXPAND_FOLDER, "C:\\Program Files\\%UNKNOWN%"},
      {"%ProgramFiles%\\Vendor", 0, "%ProgramFiles%\\Vendor"},
      {"C:\\%LONG%\\123456", CF_EXPAND_FOLDER, "C:\\" + long_value + "\\123456"},  // 260
      {"C:\\%LONG%\\1234567", CF_EXPAND_FOLDER, "C:\\%LONG%\\1234567"},            // 261
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TearDown();
    SetUp();
    // Set again for each case, after the fresh fixture is made.
    host_set_env("ProgramFiles", "C:\\Program Files");
    host_set_env("LONG", long_value.c_str());
    FakeSfxPlan plan;
    plan.texts[0] = c.folder;
    plan.flags |= c.flags;
    install(build_fake_sfx(plan));
    // The exit code is not checked here; only the folder the run settled on is compared.
    run(" /silent");
    EXPECT_EQ(std::string(app.unzip_folder), c.expected);
  }
}

// A relative folder and a relative log are taken from the folder the program was started
// in; forward slashes mean what back slashes do, for files and folder entries alike; the
// builder's "." stays the program's own folder.
TEST_F(SilentRun, FoldersAreReadFromTheStartFolderWithEitherSlash) {
  struct Case {
    const char* builder_folder;
    const char* tail;
    const char* tree_root;  // host folder below root that receives the files
    const char* log;        // host path of the log, or null
  } cases[] = {
      {"", " /silent relx", "work/relx", nullptr},
      {"", " /silent /log:run.log .\\rel/y", "work/rel/y", "work/run.log"},
      {"", " /silent /fwd/x", "fwd/x", nullptr},
      {"", " /silent C:/a/b", "a/b", nullptr},
      {"", " /silent .", "work", nullptr},
      {".", " /silent", "SFX", nullptr},
      {"C:\\built", " /silent", "built", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    TearDown();
    SetUp();
    FakeSfxPlan plan;
    // An empty builder folder leaves the choice to the tail. The cases show that "/fwd/x" is taken
    // as a folder from the drive's root, not as a switch.
    plan.texts[0] = c.builder_folder;
    plan.archive = bytes_of(
        zipfx::Archive().file("a.txt", "alpha").folder("sub/").folder("sub/deeper/").finish());
    install(build_fake_sfx(plan));
    // C: maps to root, as the "C:\built" case landing in root/built shows, so this makes C:\work
    // exist before it becomes the current folder.
    mkdir((root + "/work").c_str(), 0755);
    host_set_current_directory("C:\\work");
    EXPECT_EQ(run(c.tail), EXIT_OK) << host_console_text();
    std::string where = root + "/" + c.tree_root;
    EXPECT_EQ(zipfx::read_file(where + "/a.txt"), "alpha");
    // Checking the deepest folder entry proves that both folder entries were made.
    EXPECT_TRUE(zipfx::file_present(where + "/sub/deeper")) << where;
    // The log must name the start folder in full, with back slashes.
    if (c.log)
      EXPECT_NE(zipfx::read_file(root + "/" + c.log).find(" silent run into C:\\work\\"),
                std::string::npos);
  }
}

}  // namespace
