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

TEST(InfoSwitch, FoundAnywhereCaseSensitively) {
  struct Case {
    const char* tail;
    bool found;
  } cases[] = {
      {" -info", true},       {"-info", true},         {"x-informal", true},
      {"/auto C:\\my-info", true}, {" -INFO", false},  {" -inf", false},
      {"", false},            {"-i", false},           {"/info", false},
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

}  // namespace
