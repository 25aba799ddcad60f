// The folder check made before a run: a double-byte character with a separator as its
// lead or trail byte would be split into two path components, so it is refused; the same
// bytes in a single-byte code page are two plain characters.
#include <gtest/gtest.h>

#include "platform/host_control.h"
#include "ui/folders.h"

namespace {

TEST(FolderCheck, SeparatorInsideADoubleByteCharacterOnlyInDoubleByteCodePages) {
  struct Case {
    const char* what;
    const char* folder;
    bool refused_932, refused_1252;
  } cases[] = {
      {"plain path", "C:\\out\\sub", false, false},
      {"empty", "", false, false},
      {"trail byte 0x5C (Shift-JIS 'so')", "C:\\\x83\x5C\\x", true, false},
      {"trail byte 0x5C at the end", "C:\\out\\\x95\x5C", true, false},
      {"double-byte characters without separators", "C:\\\x93\xFA\x96\x7B", false, false},
      {"lead byte alone at the end", "C:\\out\x83", false, false},
  };
  for (UINT code_page : {932u, 1252u}) {
    host_reset();
    host_set_acp(code_page);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on code page " + std::to_string(code_page));
      EXPECT_EQ(has_unsupported_chars(c.folder), code_page == 932 ? c.refused_932 : c.refused_1252);
    }
  }
  host_reset();
}

}  // namespace
