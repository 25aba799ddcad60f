// Help, About and Run Vellox: the texts of their boxes, the command line handed to the
// archiver for each form of its registered open command, and what each start result
// does to the dialog.
#include <string.h>

#include <string>

#include "sfx_fixture.h"
#include "ui/launchers.h"

namespace {

// The help text is these two parts around the file name from self_path, without the drive or
// folder.
const char HELP_BEFORE[] = "To unzip all files in ";
const char HELP_AFTER[] =
    " press the \"Unzip\" button. Files will be unzipped to the folder specified in the "
    "\"Unzip To Folder\" field. This folder will be created if it does not exist.\n\nYou can "
    "also unzip this file with a standard zip utility like Vellox or PKUNZIP.";
const char ABOUT[] =
    "This self-extracting Zip file was created by\nVellox Self-Extractor, the self-extractor\n"
    "maker of the Vellox archiver.\n\nVellox Self-Extractor packs a Zip file and\nthe program "
    "that unzips it into one file.";
const char ARCHIVER_MISSING[] =
    "Vellox not found on your system.\n\nVellox is the archiver that goes with this "
    "self-extractor. It opens, creates, tests and updates Zip files, and turns them into "
    "self-extracting files like this one. Once it is installed, the Run Vellox button opens "
    "this file in it.";
const char KEY[] = "vellox\\shell\\open\\command";
// A made-up window handle, only compared with the owner recorded for each box.
HWND const DIALOG = reinterpret_cast<HWND>(uintptr_t(0xD1A));

class Launchers : public StartupTest {
 protected:
  // Messages are loaded before any box text is built. The dialog handle becomes the owner every
  // box must have, and flags are cleared so no test inherits another's.
  void SetUp() override {
    StartupTest::SetUp();
    load_messages();
    app.main_window = DIALOG;
    set_self_path("C:\\SFX\\SETUP.EXE");
    config_block.flags = 0;
  }
  void TearDown() override {
    config_block.flags = 0;
    StartupTest::TearDown();
  }
  void set_self_path(const std::string& path) { strcpy(app.self_path, path.c_str()); }
  // The one box shown since the last call, checked for caption, owner and buttons.
  std::string only_box() {
    if (host_boxes().size() != 1) {
      ADD_FAILURE() << host_boxes().size() << " boxes instead of one";
      return "";
    }
    RecordedBox box = host_boxes()[0];
    host_boxes().clear();
    EXPECT_EQ(box.caption, "Vellox Self-Extractor");
    EXPECT_EQ(box.owner, DIALOG);
    EXPECT_EQ(box.style, UINT(MB_OK));
    return box.text;
  }
};

TEST_F(Launchers, HelpShowsMessage38WithTheWholeFileName) {
  // With "C:\" this makes a 260-character path, the longest set here, and its name must still
  // appear whole.
  const std::string longest = std::string(257, 'n');  // "C:\" and this fill self_path
  // A short name, a 205-character one and the 257-character one: at every length the name goes
  // into the text untrimmed.
  for (const std::string& name : {std::string("SETUP.EXE"), std::string(201, 'x') + ".exe", longest}) {
    SCOPED_TRACE(name.size());
    set_self_path("C:\\" + name);
    show_help();
    EXPECT_EQ(only_box(), HELP_BEFORE + name + HELP_AFTER);
  }
}

TEST_F(Launchers, AboutShowsMessage43) {
  show_about();
  EXPECT_EQ(only_box(), ABOUT);
}

// The builder's --about text replaces message 43, through the wide call when the
// builder's texts are UTF-8.
TEST_F(Launchers, AboutShowsThePublishersTextInItsPlace) {
  // The text holds a two-byte UTF-8 character. The box is recorded as wide, yet its text still
  // compares as the same UTF-8 bytes.
  strcpy(about_text, "Acme Setup 2.0\n\xC2\xA9 Acme");
  config_block.flags |= CF_TEXTS_UTF8;
  show_about();
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_TRUE(host_boxes()[0].wide);
  EXPECT_EQ(only_box(), "Acme Setup 2.0\n\xC2\xA9 Acme");
  // Both are cleared so later tests show message 43 again.
  about_text[0] = '\0';
  config_block.flags &= ~CF_TEXTS_UTF8;
}

// The command line the cases expect is built as follows. A quoted program runs through its closing
// quote, or to the end when the quote is unclosed. An unquoted program ends at its first space, so
// %1 and anything after it are dropped. Then come a space and the self-extractor's path in quotes.
// A spanned set swaps the extension for zip unless CF_VOLUMES_EXE or CF_SPLIT is also set.
TEST_F(Launchers, CommandLineForEachFormOfTheOpenCommand) {
  // Both strings are 260 characters. In the last case the 257 characters up to and including the
  // dot are kept and zip follows, giving a 523-character command line.
  const std::string program_260 = "C:\\" + std::string(253, 'p') + ".exe";
  const std::string self_260 = "C:\\" + std::string(253, 's') + ".exe";
  struct Case {
    const char* what;
    std::string open_command;
    uint32_t flags;
    std::string self_path;
    std::string expected;
  } cases[] = {
      {"program only", "C:\\Vellox\\vellox.exe", 0, "C:\\SFX\\SETUP.EXE",
       "C:\\Vellox\\vellox.exe \"C:\\SFX\\SETUP.EXE\""},
      {"program and placeholder", "C:\\Vellox\\vellox.exe \"%1\"", 0, "C:\\SFX\\SETUP.EXE",
       "C:\\Vellox\\vellox.exe \"C:\\SFX\\SETUP.EXE\""},
      {"quoted path with spaces, taken whole",
       "\"C:\\Program Files\\Vellox\\vellox.exe\" \"%1\"", 0, "C:\\My Files\\setup.exe",
       "\"C:\\Program Files\\Vellox\\vellox.exe\" \"C:\\My Files\\setup.exe\""},
      {"quoted path alone", "\"C:\\Program Files\\V\\v.exe\"", 0, "C:\\SFX\\SETUP.EXE",
       "\"C:\\Program Files\\V\\v.exe\" \"C:\\SFX\\SETUP.EXE\""},
      {"unquoted path with a space keeps the first-word rule",
       "C:\\Program Files\\Vellox\\vellox.exe %1", 0, "C:\\SFX\\SETUP.EXE",
       "C:\\Program \"C:\\SFX\\SETUP.EXE\""},
      {"an unclosed quote runs to the end", "\"C:\\V x\\v.exe", 0, "C:\\SFX\\SETUP.EXE",
       "\"C:\\V x\\v.exe \"C:\\SFX\\SETUP.EXE\""},
      {"spanned set named .ZIP", "C:\\V\\v.exe", CF_SPANNED, "C:\\SFX\\SETUP.EXE",
       "C:\\V\\v.exe \"C:\\SFX\\SETUP.zip\""},
      {"spanned set named .EXE", "C:\\V\\v.exe", CF_SPANNED | CF_VOLUMES_EXE, "C:\\SFX\\SETUP.EXE",
       "C:\\V\\v.exe \"C:\\SFX\\SETUP.EXE\""},
      {"split set, volumes numbered: the program itself", "C:\\V\\v.exe",
       CF_SPANNED | CF_SPLIT, "C:\\SFX\\SETUP.EXE", "C:\\V\\v.exe \"C:\\SFX\\SETUP.EXE\""},
      {".EXE flag without a spanned set", "C:\\V\\v.exe", CF_VOLUMES_EXE, "C:\\SFX\\SETUP.EXE",
       "C:\\V\\v.exe \"C:\\SFX\\SETUP.EXE\""},
      {"both at their longest, held whole", program_260, CF_SPANNED, self_260,
       program_260 + " \"" + self_260.substr(0, 257) + "zip\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The open command is read from KEY under the classes root, and each case overwrites it.
    host_set_classes_root_value(KEY, c.open_command.c_str());
    config_block.flags = c.flags;
    set_self_path(c.self_path);
    // Every case starts the archiver, with one launch shown normally and no box.
    EXPECT_TRUE(run_archiver());
    ASSERT_EQ(host_launches().size(), 1u);
    EXPECT_EQ(host_launches()[0].command_line, c.expected);
    EXPECT_EQ(host_launches()[0].show, UINT(SW_SHOWNORMAL));
    EXPECT_TRUE(host_boxes().empty());
    host_launches().clear();
  }
}

// Only a result above 31 means the archiver runs; 1 to 31 say why it did not (file or
// path not found, bad format), which is what message 27 tells the user.
TEST_F(Launchers, StartResults) {
  // A result of 0 is neither started nor explained with a box. Results 1 to 31 show message 27,
  // and 32 and 33 count as started.
  struct Case {
    UINT result;
    bool started;
    bool message_27;
  } cases[] = {{0, false, false}, {1, false, true},  {2, false, true},  {3, false, true},
               {11, false, true}, {31, false, true}, {32, true, false}, {33, true, false}};
  host_set_classes_root_value(KEY, "C:\\V\\v.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    host_set_launch_result(c.result);
    EXPECT_EQ(run_archiver(), c.started);
    // The launch is tried in every case; only how its result is taken differs.
    EXPECT_EQ(host_launches().size(), 1u);
    host_launches().clear();
    if (c.message_27)
      EXPECT_EQ(only_box(), ARCHIVER_MISSING);
    else
      EXPECT_TRUE(host_boxes().empty());
  }
}

TEST_F(Launchers, WithoutAnOpenCommandOrWithShiftDownMessage27AndNoStart) {
  const std::string too_long(261, 'v');  // with its terminator it does not fit 261 bytes
  struct Case {
    const char* what;
    const char* open_command;
    bool shift;
    int registry_queries;
  } cases[] = {
      {"no key", nullptr, false, 1},
      {"value too long to read", too_long.c_str(), false, 1},
      {"Shift held: the registry is not asked", "C:\\V\\v.exe", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is reset for each case so the count of registry queries starts again; drive C is
    // then mapped to the fixture's root once more.
    host_reset();
    host_map_drive('C', root);
    host_set_classes_root_value(KEY, c.open_command);
    host_set_shift_down(c.shift);
    EXPECT_FALSE(run_archiver());
    EXPECT_EQ(only_box(), ARCHIVER_MISSING);
    EXPECT_TRUE(host_launches().empty());
    // A missing key and a value too long each cost one query, while with Shift down the box comes
    // without any.
    EXPECT_EQ(host_registry_queries(), c.registry_queries);
  }
}

TEST_F(Launchers, RunCommandAppendsItsArgumentsWhenTheyFit) {
  // Each start answers 33 here, above 31. With empty arguments nothing, not even a space, is
  // appended.
  EXPECT_EQ(run_command("prog.exe", ""), 33u);
  EXPECT_EQ(run_command("prog.exe", "-x y"), 33u);
  // The longest program alone still starts. A space and "a" after it make the line too long, so
  // run_command answers 0 and launches nothing, which is why only three launches are recorded.
  std::string longest(ARCHIVER_COMMAND_SIZE - 1, 'c');
  EXPECT_EQ(run_command(longest.c_str(), ""), 33u);
  EXPECT_EQ(run_command(longest.c_str(), "a"), 0u) << "too long together: not started";
  ASSERT_EQ(host_launches().size(), 3u);
  EXPECT_EQ(host_launches()[0].command_line, "prog.exe");
  EXPECT_EQ(host_launches()[1].command_line, "prog.exe -x y");
  EXPECT_EQ(host_launches()[2].command_line, longest);
}

}  // namespace
