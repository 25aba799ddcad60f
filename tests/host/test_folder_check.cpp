// The folder check made before a run. Folders are UTF-8 and go to the wide calls, so a
// character is never split into path components, whatever the code page; refused is what
// names no folder: a control character, and U+FFFD, which a lone surrogate of a wide
// text (a typed or given folder) became.
#include <gtest/gtest.h>

#include "platform/host_control.h"
#include "ui/folders.h"

namespace {

TEST(FolderCheck, RefusesControlCharactersAndLoneSurrogatesInAnyCodePage) {
  struct Case {
    const char* what;
    const char* folder;
    bool refused;
  } cases[] = {
      {"plain path", "C:\\out\\sub", false},
      {"empty", "", false},
      {"Cyrillic and Japanese", "C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0-\xE6\x97\xA5\xE6\x9C\xAC", false},
      {"beyond the BMP", "C:\\\xF0\x9F\x93\x81", false},
      {"a byte a double-byte code page reads as a lead before '\\'", "C:\\\xE3\x81\x82\\x", false},
      {"a tab", "C:\\a\tb", true},
      {"a control character at the end", "C:\\out\x1F", true},
      {"a lone surrogate, converted", "C:\\\xEF\xBF\xBD", true},
  };
  for (UINT code_page : {932u, 1252u}) {
    host_reset();
    host_set_acp(code_page);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on code page " + std::to_string(code_page));
      EXPECT_EQ(has_unsupported_chars(c.folder), c.refused);
    }
  }
  host_reset();
}

}  // namespace
