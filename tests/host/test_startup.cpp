// Start-up: the command-line split, the order of the checks, the boxes each failure
// shows, the start-up message and the hand-over to the dialog.
#include <string.h>

#include <string>
#include <vector>

#include "sfx_fixture.h"
#include "ui/ui_host.h"
#include "startup/checks.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/command_line.h"
#include "startup/startup.h"

namespace {

const char CORRUPT[] =
    "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char INCOMPLETE[] =
    "This is an incomplete self-extractor;\nplease re-create the file and try again.";
const char NEEDS_WIN95[] = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT";

int dialogs_run;
std::vector<uint8_t> dialog_template;
void count_dialog(void* block) {
  ++dialogs_run;
  const uint8_t* b = static_cast<const uint8_t*>(block);
  dialog_template.assign(b, b + MAIN_TEMPLATE_COPY);
}

class SfxMainTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    dialogs_run = 0;
    dialog_template.clear();
    host_set_dialog_hook(count_dialog);
  }
  int run(const std::string& tail = "") {
    tail_after = host_wide(tail);
    int code = sfx_main(GetModuleHandleA(nullptr), nullptr, tail_after.c_str(), 0);
    EXPECT_EQ(host_unscripted_boxes(), 0) << "a box appeared that the test did not expect";
    return code;
  }
  // Starts the next row of a table afresh: platform, records and process state.
  void next_case() {
    host_reset();
    host_map_drive('C', root);
    host_set_dialog_hook(count_dialog);
    release_process_state();
    dialogs_run = 0;
  }
  // The only box shown, checked in full.
  void expect_single_box(const std::string& text, UINT style, const char* caption = nullptr) {
    ASSERT_EQ(host_boxes().size(), 1u);
    const RecordedBox& box = host_boxes()[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption ? caption : "Vellox Self-Extractor");
    EXPECT_EQ(box.style, style);
    EXPECT_EQ(box.owner, nullptr);
  }
  std::u16string tail_after;
};

TEST(CommandLine, SplitsOffTheProgramName) {
  struct Case {
    const char* line;
    const char* tail;
  } cases[] = {
      {"\"C:\\A B\\SETUP.EXE\" /auto", " /auto"},
      {"C:\\SETUP.EXE /auto", "/auto"},
      {"\"C:\\SETUP.EXE\"", ""},
      {"C:\\SETUP.EXE", ""},
      {"C:\\My Files\\SETUP.EXE -auto", "Files\\SETUP.EXE -auto"},
      {"\"", ""},
      {"", ""},
      {"X", ""},
      {"\"\" a", " a"},
  };
  for (const Case& c : cases) {
    std::u16string line = host_wide(c.line);
    EXPECT_EQ(std::u16string(command_tail_of(line.c_str())), host_wide(c.tail)) << "line: " << c.line;
  }
}

TEST_F(SfxMainTest, ValidFileReachesTheDialogWithItsTemplate) {
  install(build_fake_sfx({}));
  EXPECT_EQ(run(), EXIT_CANCELLED) << "closed without a run";
  EXPECT_TRUE(host_boxes().empty());
  ASSERT_EQ(dialogs_run, 1);
  const uint8_t style[] = {0xC4, 0x00, 0xC8, 0x90};
  EXPECT_EQ(0, memcmp(dialog_template.data(), style, 4));
  EXPECT_EQ(host_meter_class_registrations(), 1);
  EXPECT_EQ(host_open_files(), 0) << "teardown closes the archive";
}

// Each row damages the file or its record in one way; all end with the fixed text.
TEST_F(SfxMainTest, HeaderDamageShowsTheFixedText) {
  struct Case {
    const char* what;
    void (*damage)(FakeSfx&);
  } cases[] = {
      {"stub byte", [](FakeSfx& s) { s.bytes[400] ^= 1; }},
      {"text block byte", [](FakeSfx& s) { s.bytes[s.block.text_block_offset] ^= 1; }},
      {"config record byte", [](FakeSfx& s) { s.bytes[s.config_offset + 30] ^= 1; }},
      {"marker missing", [](FakeSfx& s) { s.bytes[s.config_offset] ^= 0xFF; }},
      {"archive_start 0", [](FakeSfx& s) { s.block.archive_start = 0; }},
      {"archive_start below 8", [](FakeSfx& s) { s.block.archive_start = 5; }},
      {"archive_start past the end", [](FakeSfx& s) { s.block.archive_start += 100000; }},
      {"checksum field without CRC_AFTER_HEADERS",
       [](FakeSfx& s) {
         s.block.flags &= ~CF_CRC_AFTER_HEADERS;
         reseal(s);
         s.bytes[s.checksum_offset] ^= 0x55;
       }},
      {"e_lfanew past archive_start",
       [](FakeSfx& s) {
         s.bytes[60] = 0xF0, s.bytes[61] = 0xFF;
         reseal(s);
       }},
      // The stretch starts where the headers end, so a start taken too late leaves this
      // byte out.
      {"first byte after the PE headers", [](FakeSfx& s) { s.bytes[headers_end(s)] ^= 1; }},
  };
  for (bool pe32_plus : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pe32_plus ? " (PE32+)" : " (PE32)"));
      next_case();
      FakeSfxPlan plan;
      plan.texts[0] = "C:\\out";
      plan.pe32_plus = pe32_plus;
      FakeSfx sfx = build_fake_sfx(plan);
      c.damage(sfx);
      install(sfx);
      EXPECT_EQ(run(), EXIT_DAMAGED);
      expect_single_box(CORRUPT, MB_ICONERROR);
      EXPECT_EQ(dialogs_run, 0);
    }
  }
}

// Points e_lfanew at `at`, taking the headers' first 26 bytes along when `move` is set.
void point_pe_header(FakeSfx& s, uint32_t at, bool move) {
  if (move) memmove(&s.bytes[at], &s.bytes[s.pe_offset], 26);
  s.bytes[60] = uint8_t(at), s.bytes[61] = uint8_t(at >> 8);
  s.pe_offset = at;
}

// Headers whose fields contradict each other or reach past the stub end start-up with the
// fixed text, resealed so that only the headers are at fault; nothing is read outside the
// file's buffer (the sanitizers watch).
TEST_F(SfxMainTest, LyingPeHeadersAreHeaderCorrupt) {
  struct Case {
    const char* what;
    bool pe32_plus;
    void (*damage)(FakeSfx&);
  } cases[] = {
      {"PE32+ magic with the PE32 optional-header size", false,
       [](FakeSfx& s) { s.bytes[s.pe_offset + 25] = 0x02; }},
      {"PE32+ with a truncated optional header", true,
       [](FakeSfx& s) { s.bytes[s.pe_offset + 20] = 96; }},
      // The headers' first bytes 100 bytes before archive_start: the magic is readable
      // there, the optional header is not.
      {"PE32+ headers ending past archive_start", true,
       [](FakeSfx& s) { point_pe_header(s, s.block.archive_start - 100, true); }},
      {"PE32 headers ending past archive_start", false,
       [](FakeSfx& s) { point_pe_header(s, s.block.archive_start - 100, true); }},
      {"e_lfanew 10 bytes before archive_start", true,
       [](FakeSfx& s) { point_pe_header(s, s.block.archive_start - 10, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    FakeSfxPlan plan;
    plan.pe32_plus = c.pe32_plus;
    plan.with_text_block = false;  // the stub ends at archive_start, before any text
    FakeSfx sfx = build_fake_sfx(plan);
    c.damage(sfx);
    reseal(sfx);
    install(sfx);
    EXPECT_EQ(run(), EXIT_DAMAGED);
    expect_single_box(CORRUPT, MB_ICONERROR);
    EXPECT_EQ(dialogs_run, 0);
  }
}

// The covered stretch ends at archive_start; a marker closer to it than the record's 60
// bytes is not the record (its header_crc field may even lie beyond the stretch), so a
// file whose only marker sits there is damaged, however its CRC was computed.
TEST_F(SfxMainTest, AMarkerWhoseRecordDoesNotFitBeforeTheArchiveIsNotTheRecord) {
  const std::pair<uint32_t, bool> cases[] = {
      {8, false}, {9, false}, {12, false}, {59, false}, {60, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("archive_start " + std::to_string(c.first) + " bytes after the marker");
    next_case();
    FakeSfxPlan plan;
    plan.with_text_block = false;
    FakeSfx sfx = build_fake_sfx(plan);
    sfx.block.archive_start = sfx.config_offset + c.first;
    reseal(sfx);
    install(sfx);
    EXPECT_EQ(run(), c.second ? EXIT_CANCELLED : EXIT_DAMAGED);
    if (c.second) {
      EXPECT_TRUE(host_boxes().empty());
      EXPECT_EQ(dialogs_run, 1);
    } else {
      expect_single_box(CORRUPT, MB_ICONERROR);
      EXPECT_EQ(dialogs_run, 0);
    }
  }
}

// Damage the stub's CRC does not cover, or a file that carries no CRC, passes.
TEST_F(SfxMainTest, DamageOutsideTheCoveredStretchPasses) {
  struct Case {
    const char* what;
    void (*damage)(FakeSfx&);
  } cases[] = {
      {"archive byte", [](FakeSfx& s) { s.bytes[s.block.archive_start + 10] ^= 1; }},
      {"checksum field with CRC_AFTER_HEADERS", [](FakeSfx& s) { s.bytes[s.checksum_offset] ^= 0x55; }},
      {"DOS stub byte with CRC_AFTER_HEADERS", [](FakeSfx& s) { s.bytes[20] ^= 0x55; }},
      // A PE32+ stretch starting 248 bytes after e_lfanew would take this byte in.
      {"last byte of the PE headers with CRC_AFTER_HEADERS",
       [](FakeSfx& s) { s.bytes[headers_end(s) - 1] ^= 0x55; }},
      {"no CRC at all",
       [](FakeSfx& s) {
         s.block.header_crc = 0;
         s.bytes[400] ^= 1;
       }},
  };
  for (bool pe32_plus : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pe32_plus ? " (PE32+)" : " (PE32)"));
      next_case();
      FakeSfxPlan plan;
      plan.pe32_plus = pe32_plus;
      FakeSfx sfx = build_fake_sfx(plan);
      c.damage(sfx);
      install(sfx);
      run();
      EXPECT_TRUE(host_boxes().empty());
      EXPECT_EQ(dialogs_run, 1);
    }
  }
}

TEST_F(SfxMainTest, MissingProgramFileIsHeaderCorrupt) {
  install(build_fake_sfx({}));
  host_set_module_path("C:\\SFX\\GONE.EXE");
  run();
  expect_single_box(CORRUPT, MB_ICONERROR);
}

TEST_F(SfxMainTest, BrokenTextBlocksAreHeaderCorrupt) {
  struct Case {
    const char* what;
    void (*plan_change)(FakeSfxPlan&);
    void (*file_change)(FakeSfx&);
  } cases[] = {
      {"offset past archive_start", nullptr,
       [](FakeSfx& s) { s.block.text_block_offset = s.block.archive_start + 1; }},
      {"fifth NUL missing", nullptr, [](FakeSfx& s) { s.bytes[s.block.archive_start - 1] = 'x'; }},
      {"longer than 1256 bytes", [](FakeSfxPlan& p) { p.texts[1] = std::string(1300, 'a'); },
       nullptr},
      {"folder of 261 characters", [](FakeSfxPlan& p) { p.texts[0] = std::string(261, 'f'); },
       nullptr},
      {"message of 514 characters", [](FakeSfxPlan& p) { p.texts[2] = std::string(514, 'm'); },
       nullptr},
      {"info of 512 characters", [](FakeSfxPlan& p) { p.texts[4] = std::string(512, 'i'); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    FakeSfxPlan plan;
    plan.with_crc = false;
    if (c.plan_change) c.plan_change(plan);
    FakeSfx sfx = build_fake_sfx(plan);
    if (c.file_change) c.file_change(sfx);
    install(sfx);
    run();
    expect_single_box(CORRUPT, MB_ICONERROR);
  }
}

TEST_F(SfxMainTest, TextBlockFillsFolderTitleAndInfo) {
  FakeSfxPlan plan;
  plan.texts[0] = "C:\\Program Files\\App";
  plan.texts[1] = "ignored";
  plan.texts[3] = "My Title";
  plan.texts[4] = "-win32 -le";
  plan.flags |= CF_CUSTOM_TITLE;
  install(build_fake_sfx(plan));
  run();
  EXPECT_STREQ(app.unzip_folder, "C:\\Program Files\\App");
  EXPECT_EQ(dialogs_run, 1);
}

TEST_F(SfxMainTest, EndRecordProbe) {
  struct Case {
    const char* what;
    void (*change)(FakeSfx&);
    bool passes;
  } cases[] = {
      {"offset past the end", [](FakeSfx& s) { s.block.eocd_offset += 1000; }, false},
      {"offset at a wrong record", [](FakeSfx& s) { s.block.eocd_offset -= 1; }, false},
      {"offset 0 skips the probe", [](FakeSfx& s) { s.block.eocd_offset = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    FakeSfx sfx = build_fake_sfx({});
    c.change(sfx);
    reseal(sfx);
    install(sfx);
    run();
    if (c.passes) {
      EXPECT_TRUE(host_boxes().empty());
      EXPECT_EQ(dialogs_run, 1);
    } else {
      expect_single_box(DAMAGED, MB_ICONERROR);
    }
  }
}

// A spanned set: disk 1 is asked for (by the self-extractor's own ".EXE" name, whatever
// the volumes are called) before the text block is read and again by the text block
// reader; the end record lies on the last disk, so no probe looks for it here.
TEST_F(SfxMainTest, ASpannedSetAsksForDiskOneTwiceAndProbesNoEndRecord) {
  FakeSfxPlan plan;
  plan.flags |= CF_SPANNED;
  plan.texts[0] = "C:\\from the text block";
  FakeSfx sfx = build_fake_sfx(plan);
  sfx.block.eocd_offset += 1000;  // would fail the probe
  reseal(sfx);
  install(sfx);
  host_map_drive('C', root, DRIVE_REMOVABLE, "");  // no label: every request shows a box
  host_push_answer(IDIGNORE);
  host_push_answer(IDIGNORE);
  EXPECT_EQ(run(), EXIT_CANCELLED);
  const char* insert_1 =
      "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
      "number 1.";
  std::vector<std::string> texts;
  for (const RecordedBox& box : host_boxes()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{insert_1, insert_1}));
  EXPECT_EQ(dialogs_run, 1);
  EXPECT_STREQ(app.unzip_folder, "C:\\from the text block");
}

TEST_F(SfxMainTest, EntryPointMismatchShowsMessage39) {
  for (bool pe32_plus : {false, true}) {
    SCOPED_TRACE(pe32_plus ? "PE32+" : "PE32");
    next_case();
    FakeSfxPlan plan;
    plan.expected_entry_point = 0x1235;
    plan.pe32_plus = pe32_plus;
    install(build_fake_sfx(plan));
    EXPECT_EQ(run(), EXIT_DAMAGED);
    expect_single_box(DAMAGED, MB_ICONERROR);
    EXPECT_EQ(dialogs_run, 0);
  }
}

TEST_F(SfxMainTest, InfoSwitchComesBeforeVersionAndCompleteness) {
  FakeSfxPlan plan;
  plan.texts[4] = "-win32 -le -overwrite";
  plan.completeness_word = 0;
  install(build_fake_sfx(plan));
  host_set_version(0x80000003);  // non-NT 3.x
  EXPECT_EQ(run(" -info"), EXIT_OK);
  expect_single_box("-win32 -le -overwrite", MB_OK);
}

TEST_F(SfxMainTest, HeaderFailureWinsOverInfo) {
  FakeSfx sfx = build_fake_sfx({});
  sfx.bytes[400] ^= 1;
  install(sfx);
  EXPECT_EQ(run(" -info"), EXIT_DAMAGED);
  expect_single_box(CORRUPT, MB_ICONERROR);
}

TEST_F(SfxMainTest, IncompleteFileShowsMessage0) {
  FakeSfxPlan plan;
  plan.completeness_word = 0;
  install(build_fake_sfx(plan));
  EXPECT_EQ(run(), EXIT_DAMAGED);
  expect_single_box(INCOMPLETE, MB_ICONERROR);
  EXPECT_EQ(dialogs_run, 0);
}

TEST_F(SfxMainTest, VersionTest) {
  struct Case {
    DWORD version;
    bool runs;
    bool v4;
  } cases[] = {
      {0x80000003, false, false},  // non-NT 3.x
      {0x80000004, true, true},    // Windows 95
      {0x00003303, true, false},   // NT 3.51 runs without the v4 features
      {0x1DB10106, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    next_case();
    install(build_fake_sfx({}));
    host_set_version(c.version);
    EXPECT_EQ(run(), c.runs ? EXIT_CANCELLED : EXIT_UNSUPPORTED);
    if (c.runs) {
      EXPECT_EQ(dialogs_run, 1);
      EXPECT_EQ(app.windows_v4, c.v4);
    } else {
      expect_single_box(NEEDS_WIN95, MB_OK);
    }
  }
}

TEST_F(SfxMainTest, StartupMessageButtonsAndAnswers) {
  struct Case {
    uint32_t flags;
    UINT style;
    int answer;
    bool goes_on;
  } cases[] = {
      {0, MB_OK | MB_TASKMODAL, IDOK, true},
      {CF_STARTUP_OK_CANCEL, MB_OK | MB_TASKMODAL, IDOK, true},
      {CF_STARTUP_ASK, MB_YESNO | MB_TASKMODAL, IDYES, true},
      {CF_STARTUP_ASK, MB_YESNO | MB_TASKMODAL, IDNO, false},
      {CF_STARTUP_ASK | CF_STARTUP_OK_CANCEL, MB_OKCANCEL | MB_TASKMODAL, IDOK, true},
      {CF_STARTUP_ASK | CF_STARTUP_OK_CANCEL, MB_OKCANCEL | MB_TASKMODAL, IDCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    next_case();
    FakeSfxPlan plan;
    plan.texts[2] = "Install the demo?";
    plan.flags |= c.flags | CF_AUTO;
    install(build_fake_sfx(plan));
    host_push_answer(c.answer);
    // Declined, or closed without a run (the host's dialog does nothing): cancelled.
    EXPECT_EQ(run(), EXIT_CANCELLED);
    expect_single_box("Install the demo?", c.style);
    EXPECT_EQ(dialogs_run, c.goes_on ? 1 : 0);
  }
}

TEST_F(SfxMainTest, StartupMessageCaptionFollowsCustomTitle) {
  struct Case {
    uint32_t flags;
    const char* title;
    const char* caption;
  } cases[] = {
      {CF_CUSTOM_TITLE, "Demo Setup", "Demo Setup"},
      {CF_CUSTOM_TITLE, "", "Vellox Self-Extractor"},
      {0, "Demo Setup", "Vellox Self-Extractor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    next_case();
    FakeSfxPlan plan;
    plan.texts[2] = "Hello";
    plan.texts[3] = c.title;
    plan.flags |= c.flags;
    install(build_fake_sfx(plan));
    host_push_answer(IDOK);
    run();
    expect_single_box("Hello", MB_OK | MB_TASKMODAL, c.caption);
  }
}

// With CF_TEXTS_UTF8 the start-up message, its caption and the information text go to the
// wide calls as UTF-8; without it the same bytes go to the ANSI calls untouched, as in
// every file made before the flag.
TEST_F(SfxMainTest, TextsInUtf8GoThroughTheWideCallsOnlyWhenFlagged) {
  const std::string message = "l'\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xD0\x9F\xD1\x80\xD0\xB8";
  const std::string title = "\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88";
  const std::string info = "\xC3\x9C" "ber \xF0\x9F\x93\xA6";
  struct Case {
    uint32_t flags;
    const char* tail;
    std::string text, caption;
    bool wide;
  } cases[] = {
      {CF_TEXTS_UTF8, "", message, title, true},
      {CF_TEXTS_UTF8, " -info", info, "Vellox Self-Extractor", true},
      {0, "", message, title, false},
      {0, " -info", info, "Vellox Self-Extractor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + c.tail);
    next_case();
    FakeSfxPlan plan;
    plan.texts[2] = message;
    plan.texts[3] = title;
    plan.texts[4] = info;
    plan.flags |= c.flags | CF_CUSTOM_TITLE;
    install(build_fake_sfx(plan));
    run(c.tail);
    ASSERT_EQ(host_boxes().size(), 1u);
    const RecordedBox& box = host_boxes()[0];
    EXPECT_EQ(box.wide, c.wide);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, c.caption);
  }
}

TEST_F(SfxMainTest, CurrentDirectoryBecomesTheProgramFolder) {
  install(build_fake_sfx({}));
  run();
  char cwd[PATH_CAPACITY];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_STREQ(cwd, "C:\\SFX");
}

// A program path that fills either buffer comes back unterminated on older Windows; it is
// used cut at the buffer's end (and, naming no file then, fails to open).
TEST_F(SfxMainTest, AProgramPathThatFillsTheBufferIsTerminated) {
  for (size_t length : {size_t(PATH_CAPACITY - 1), size_t(PATH_CAPACITY), size_t(300),
                        size_t(511), size_t(512), size_t(600)}) {
    SCOPED_TRACE(length);
    next_case();
    std::string path = "C:\\" + std::string(length - 3, 'p');
    host_set_module_path(path);
    run();
    expect_single_box(CORRUPT, MB_ICONERROR);
    EXPECT_EQ(std::string(app.self_path), path.substr(0, PATH_CAPACITY - 1));
  }
}

// The program's own path and the builder's folder come in through the wide calls and are
// held in UTF-8: a folder in any script opens, and an older file's folder is read in the
// ANSI code page it was written in.
TEST_F(SfxMainTest, PathsInAnyScriptComeInWhole) {
  const std::string japanese = "\xE5\x87\xBA\xE5\x8A\x9B";  // U+51FA U+529B
  const std::string lodz = "\xC5\x81\xC3\xB3" "d\xC5\xBA";  // Łódź
  struct Case {
    std::string program, folder;
    uint32_t flags;
    std::string expected_folder;
  } cases[] = {
      {japanese + ".EXE", "C:\\" + japanese, CF_TEXTS_UTF8, "C:\\" + japanese},
      {"SETUP.EXE", "C:\\D\xE9p", 0, "C:\\D\xC3\xA9p"},  // written in code page 1252
      {"SETUP.EXE", "%TMP%\\" + japanese, CF_TEXTS_UTF8 | CF_EXPAND_FOLDER,
       "C:\\" + lodz + "\\" + japanese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_folder);
    next_case();
    host_set_env("TMP", ("C:\\" + lodz).c_str());
    FakeSfxPlan plan;
    plan.texts[0] = c.folder;
    plan.flags |= c.flags;
    install(build_fake_sfx(plan), c.program);
    run();
    EXPECT_TRUE(host_boxes().empty());
    EXPECT_EQ(dialogs_run, 1);
    EXPECT_EQ(std::string(app.self_path), "C:\\SFX\\" + c.program);
    EXPECT_EQ(std::string(app.unzip_folder), c.expected_folder);
  }
}

TEST_F(SfxMainTest, ProgramInADriveRootSetsTheBareDrive) {
  FakeSfx sfx = build_fake_sfx({});
  install(sfx);
  std::string cmd = "mv '" + root + "/SFX/SETUP.EXE' '" + root + "/SETUP.EXE'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  host_set_module_path("C:\\SETUP.EXE");
  host_set_current_directory("C:\\SFX");
  run();
  char cwd[PATH_CAPACITY];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_STREQ(cwd, "C:\\");
  EXPECT_EQ(dialogs_run, 1);
}

TEST_F(SfxMainTest, LocaleFontOnlyOnTheFiveCodePages) {
  struct Case {
    UINT code_page;
    bool font;
  } cases[] = {{874, true}, {932, true}, {936, true}, {949, true}, {950, true},
               {948, false}, {951, false}, {1252, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    next_case();
    install(build_fake_sfx({}));
    host_set_acp(c.code_page);
    run();
    EXPECT_EQ(app.LocaleDialogFont != nullptr, c.font);
  }
}

TEST(CrcStartOffset, HeadersLeftOutOnlyWithTheFlag) {
  std::vector<uint8_t> head(512, 0);
  head[60] = 0x80;
  config_block.flags = 0;
  EXPECT_EQ(crc_start_offset(head.data(), 512), 0u);
  config_block.flags = CF_CRC_AFTER_HEADERS;
  EXPECT_EQ(crc_start_offset(head.data(), 512), 0x80u + 248);
  EXPECT_GT(crc_start_offset(head.data(), 40), 40u) << "a head shorter than the DOS header";
  head[0x80 + 20] = 240;
  head[0x80 + 24] = 0x0B, head[0x80 + 25] = 0x02;
  EXPECT_EQ(crc_start_offset(head.data(), 512), 0x80u + 264) << "PE32+";
  EXPECT_GT(crc_start_offset(head.data(), 0x80 + 25), 0x80u + 25) << "magic cut off";
  head[0x80 + 20] = 224;
  EXPECT_GT(crc_start_offset(head.data(), 512), 512u) << "PE32+ magic, PE32 size";
  config_block.flags = 0;
}

}  // namespace
