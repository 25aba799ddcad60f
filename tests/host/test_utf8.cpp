// The stub's own UTF-8 conversions: what they refuse, and what they do at the edges of
// their buffers.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

TEST(Utf8, ConvertsEveryLengthOfSequenceBothWays) {
  struct Case {
    const char* utf8;
    std::u16string wide;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x93\x81", u"\U0001F4C1"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    WCHAR wide[16];
    ASSERT_TRUE(utf8_to_wide(c.utf8, wide, 16));
    EXPECT_EQ(std::u16string(wide), c.wide);
    EXPECT_EQ(utf16_length(c.utf8), c.wide.size());
    char back[16];
    ASSERT_TRUE(wide_to_utf8(wide, back, 16));
    EXPECT_EQ(std::string(back), c.utf8);
  }
}

TEST(Utf8, StopsAtTheEndOfItsBuffers) {
  WCHAR wide[4];
  EXPECT_TRUE(utf8_to_wide("abc", wide, 4));
  EXPECT_FALSE(utf8_to_wide("abcd", wide, 4));
  EXPECT_EQ(wide[0], 0);
  EXPECT_FALSE(utf8_to_wide("ab\xF0\x9F\x93\x81", wide, 4));  // the pair would not fit

  char out[5];
  EXPECT_TRUE(wide_to_utf8(u"\u00E9\u00E9", out, 5));
  EXPECT_FALSE(wide_to_utf8(u"a\u65E5\u65E5", out, 5));
  EXPECT_EQ(std::string(out), "a\xE6\x97\xA5");  // cut between characters, never inside one
}

// A folder name from the system can hold a surrogate on its own; it must not become bytes
// the strict reader refuses later.
TEST(Utf8, WritesALoneSurrogateAsTheReplacementCharacter) {
  char out[16];
  ASSERT_TRUE(wide_to_utf8(u"a\xD800" u"b\xDC00", out, 16));
  EXPECT_EQ(std::string(out), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_TRUE(utf8_is_valid(out, 8));
}

}  // namespace
