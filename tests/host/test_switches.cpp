// The command-line switches: "-info" anywhere, and the first switch word AUTO or NOAUTO.
#include <string.h>

#include <string>
#include <vector>

#include "sfx_fixture.h"
#include "startup/text_block.h"

namespace {

class SwitchTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    load_messages();
  }
};

TEST(InfoSwitch, CountsOnlyAsAWordOfItsOwnCaseSensitively) {
  struct Case {
    const char* tail;
    bool found;
  } cases[] = {
      {" -info", true},        {"-info", true},         {"-info ", true},
      {"/auto C:\\x -info", true}, {" -info C:\\x", true}, {"x-informal", false},
      {"/auto C:\\my-info", false}, {"/auto Z:\\deploy\\sys-info", false},
      {" -infos", false},      {" x-info", false},      {" -INFO", false},
      {" -inf", false},        {"", false},             {"-i", false},
      {"/info", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_info_switch(c.tail), c.found) << c.tail;
}

TEST_F(SwitchTest, FirstSwitchDecides) {
  struct Case {
    const char* tail;
    bool auto_before;
    bool auto_after;
    const char* folder;  // unzip_folder afterwards (starts as "C:\\default")
    const char* tail_after;
  } cases[] = {
      {" /auto", false, true, "C:\\default", " /AUTO"},
      {"-AuTo", false, true, "C:\\default", "-AUTO"},
      {" -auto C:\\Out Dir ", false, true, "C:\\Out Dir ", " -AUTO C:\\Out Dir "},
      {" -auto \"C:\\Out Dir\" -x", false, true, "C:\\Out Dir", nullptr},
      {" -auto \"C:\\Open", false, true, "C:\\Open", nullptr},
      {" -autox", false, true, "X", " -AUTOX"},
      {" -auto1", false, true, "\x11", nullptr},
      {" -noauto", true, false, "C:\\default", " -NOAUTO"},
      {" /NoAuto", true, false, "C:\\default", nullptr},
      {" -x -auto", false, false, "C:\\default", nullptr},
      {" -aut", false, false, "C:\\default", " -aut"},
      {"Files\\a-b.exe -auto", false, false, "C:\\default", nullptr},
      {" no switch", true, true, "C:\\default", " no switch"},
      {" -auto   ", false, true, "C:\\default", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    strcpy(app.unzip_folder, "C:\\default");
    app.auto_mode = c.auto_before;
    std::vector<char> tail(c.tail, c.tail + strlen(c.tail) + 1);
    parse_switches(tail.data());
    EXPECT_EQ(app.auto_mode, c.auto_after);
    EXPECT_STREQ(app.unzip_folder, c.folder);
    if (c.tail_after) EXPECT_STREQ(tail.data(), c.tail_after);
  }
}

TEST_F(SwitchTest, OverlongFolderIsCutToTheField) {
  std::string tail = " -auto C:\\" + std::string(400, 'd');
  std::vector<char> t(tail.begin(), tail.end());
  t.push_back('\0');
  parse_switches(t.data());
  EXPECT_EQ(strlen(app.unzip_folder), size_t(PATH_CAPACITY - 1));
}

// SILENT as the first switch, or the builder's flag, with the options before the folder.
TEST_F(SwitchTest, SilentSwitchesAndTheirOptions) {
  struct Case {
    const char* tail;
    uint32_t flags;
    bool silent;
    bool auto_mode;
    const char* password;  // null: none
    const char* log;
    bool overwrite;
    const char* folder;  // unzip_folder afterwards (starts as "C:\\default")
  } cases[] = {
      {" /silent", 0, true, false, nullptr, nullptr, false, "C:\\default"},
      {" -SILENT C:\\Out Dir", 0, true, false, nullptr, nullptr, false, "C:\\Out Dir"},
      {" /silent /password:pw /log:\"C:\\a b\\x.log\" /overwrite \"C:\\Out\"", 0, true, false,
       "pw", "C:\\a b\\x.log", true, "C:\\Out"},
      {" /Silent -PASSWORD:\"two words\" D:\\x", 0, true, false, "two words", nullptr, false,
       "D:\\x"},
      {" /silent /password:", 0, true, false, "", nullptr, false, "C:\\default"},
      {" /silentx", 0, false, false, nullptr, nullptr, false, "C:\\default"},
      {" /silent /overwritten", 0, true, false, nullptr, nullptr, false, "/overwritten"},
      {" /log:C:\\l.txt C:\\x", 0, false, false, nullptr, nullptr, false, "C:\\default"},
      {"", CF_SILENT, true, false, nullptr, nullptr, false, "C:\\default"},
      {" /log:C:\\l.txt C:\\x", CF_SILENT, true, false, nullptr, "C:\\l.txt", false, "C:\\x"},
      {" /auto C:\\x", CF_SILENT, false, true, nullptr, nullptr, false, "C:\\x"},
      {" /noauto", CF_SILENT | CF_AUTO, false, false, nullptr, nullptr, false, "C:\\default"},
      {" /auto C:\\x", 0, false, true, nullptr, nullptr, false, "C:\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    release_process_state();
    load_messages();
    strcpy(app.unzip_folder, "C:\\default");
    config_block.flags = c.flags;
    app.auto_mode = (c.flags & CF_AUTO) != 0;
    std::vector<char> tail(c.tail, c.tail + strlen(c.tail) + 1);
    read_silent_switches(tail.data());
    parse_switches(tail.data());
    EXPECT_EQ(app.silent, c.silent);
    EXPECT_EQ(app.auto_mode, c.auto_mode);
    EXPECT_STREQ(app.password, c.password);
    EXPECT_STREQ(app.log_path, c.log);
    EXPECT_EQ(app.overwrite_switch, c.overwrite);
    EXPECT_STREQ(app.unzip_folder, c.folder);
  }
}

}  // namespace
