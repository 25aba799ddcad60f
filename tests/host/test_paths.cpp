// The path utilities, each over a table of texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "extract/paths.h"
#include "platform/host_control.h"

namespace {

TEST(Paths, AppendSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\\"}, {"C:", "C:\\"}, {"C:\\out", "C:\\out\\"}, {"C:\\out\\", "C:\\out\\"},
      {"C:/out/", "C:/out/"}, {"x", "x\\"},
  };
  for (const auto& c : cases) {
    // Sixteen bytes leave room for the longest case, "C:\\out" (6 characters), plus the appended
    // separator and terminator.
    char text[16] = {};
    strcpy(text, c.first);
    append_separator(text);
    EXPECT_STREQ(text, c.second) << "from \"" << c.first << "\"";
  }
}

// Per the table, the name starts after the last separator of either kind, a trailing separator
// gives an empty name, and "\\a.txt" comes back whole.
TEST(Paths, FileNamePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\out\\a.txt", "a.txt"}, {"C:/out/a.txt", "a.txt"}, {"a.txt", "a.txt"},
      {"C:\\out\\", ""},           {"\\a.txt", "\\a.txt"},    {"", ""},
      {"a\\b/c", "c"},             {"\\\\", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(file_name_part(c.first), c.second) << c.first;
}

// Per the table, only one backslash is removed, and it stays after a drive root, in two-character
// texts, and when doubled; a trailing slash is never touched.
TEST(Paths, StripTrailingBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\out\\", "C:\\out"}, {"C:\\", "C:\\"},   {"\\\\", "\\\\"},   {"ab\\", "ab"},
      {"a\\", "a\\"},           {"x\\\\", "x\\\\"}, {"C:\\out", "C:\\out"}, {"C:/o/", "C:/o/"},
  };
  for (const auto& c : cases) {
    char text[16] = {};
    strcpy(text, c.first);
    strip_trailing_backslash(text);
    EXPECT_STREQ(text, c.second) << "from \"" << c.first << "\"";
  }
}

class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    // mkdtemp rewrites the XXXXXX in pattern itself, so root is copied before pattern goes out of
    // scope.
    char pattern[] = "/tmp/sfx-paths-XXXXXX";
    root = mkdtemp(pattern);
    host_map_drive('C', root);
    // Both letters map to the same folder; R is removable so the drive test can see a non-fixed
    // drive answer as valid.
    host_map_drive('R', root, DRIVE_REMOVABLE);
    mkdir((root + "/dir").c_str(), 0755);
    FILE* f = fopen((root + "/file").c_str(), "w");
    fclose(f);
  }
  void TearDown() override {
    host_reset();
    system(("rm -rf '" + root + "'").c_str());
  }
  std::string root;
};

TEST_F(PathsOnDisk, FileExistsTellsFoldersApart) {
  bool folder = false;
  EXPECT_TRUE(file_exists("C:\\dir", &folder));
  EXPECT_TRUE(folder);
  folder = false;
  EXPECT_TRUE(file_exists("C:\\file", &folder));
  EXPECT_FALSE(folder) << "a file leaves the flag alone";
  folder = true;
  EXPECT_TRUE(file_exists("C:\\file", &folder));
  EXPECT_TRUE(folder) << "a file leaves the flag alone";
  EXPECT_TRUE(file_exists("C:\\file", nullptr));
  EXPECT_FALSE(file_exists("C:\\none", &folder));
  // Q is never mapped, so even a path that exists under C fails there.
  EXPECT_FALSE(file_exists("Q:\\dir", nullptr));
}

TEST_F(PathsOnDisk, CreateFolderAnswersTrueOnFailure) {
  EXPECT_FALSE(create_folder("C:\\new"));
  EXPECT_TRUE(create_folder("C:\\new")) << "exists already";
  // The parent is not made along the way, so this fails and answers true.
  EXPECT_TRUE(create_folder("C:\\missing\\below"));
  struct stat st;
  EXPECT_EQ(stat((root + "/new").c_str(), &st), 0);
}

TEST_F(PathsOnDisk, DriveIsValidLooksAtTheFirstLetterOnly) {
  EXPECT_TRUE(drive_is_valid("C:\\whatever"));
  EXPECT_TRUE(drive_is_valid("c"));
  EXPECT_TRUE(drive_is_valid("R:"));
  EXPECT_FALSE(drive_is_valid("Q:\\x"));
  // A share path's first character is a backslash, not a letter.
  EXPECT_FALSE(drive_is_valid("\\\\srv\\share"));
}

}  // namespace
