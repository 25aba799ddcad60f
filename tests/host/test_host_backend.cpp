// The host stand-ins refuse what their Win32 originals refuse, so that no host test can
// pass with a path that Windows would reject: one table per rule.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/host_control.h"

namespace {

class HostBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    char pattern[] = "/tmp/sfx-host-XXXXXX";
    root = mkdtemp(pattern);
    host_map_drive('C', root);
    mkdir((root + "/dir").c_str(), 0755);
    FILE* f = fopen((root + "/file.txt").c_str(), "w");
    fclose(f);
  }
  void TearDown() override {
    host_reset();
    if (system(("rm -rf '" + root + "'").c_str()) != 0) ADD_FAILURE() << "cleanup";
  }
  bool found(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  }
  bool present(const std::string& relative) {
    struct stat st;
    return stat((root + "/" + relative).c_str(), &st) == 0;
  }
  std::string root;
};

// FindFirstFileA names one item; a path that ends in a separator names none, not even a
// drive's root, and neither does an empty path.
TEST_F(HostBackend, FindFirstFileRefusesATrailingSeparator) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\dir", true},      {"C:/dir", true},         {"C:\\file.txt", true},
      {"C:\\dir\\", false},   {"C:\\dir/", false},      {"C:\\", false},
      {"C:/", false},         {"C:\\file.txt\\", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.first), c.second) << "\"" << c.first << "\"";
}

// CreateDirectoryA fails on anything that exists already, however the path is written.
TEST_F(HostBackend, CreateDirectoryRefusesWhatExists) {
  const std::pair<const char*, BOOL> cases[] = {
      {"C:\\dir", FALSE},  {"C:\\dir\\", FALSE},  {"C:/dir/", FALSE}, {"C:\\file.txt", FALSE},
      {"C:\\", FALSE},     {"C:\\missing\\new", FALSE},
      {"C:\\new", TRUE},   {"C:\\other\\", TRUE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CreateDirectoryA(c.first, nullptr), c.second) << "\"" << c.first << "\"";
  EXPECT_TRUE(present("new") && present("other"));
}

// A name with a character Windows does not allow in a file name cannot be looked up,
// created or opened; only the drive's colon is allowed.
TEST_F(HostBackend, PathsWithCharactersWindowsRefusesNameNothing) {
  for (const char* bad : {"<", ">", ":", "\"", "|", "?", "*", "\x01", "\x1f"}) {
    std::string name = std::string("a") + bad + "b";
    SCOPED_TRACE(name);
    FILE* f = fopen((root + "/" + name).c_str(), "w");  // as if it existed
    fclose(f);
    std::string path = "C:\\" + name;
    EXPECT_FALSE(found(path.c_str()));
    EXPECT_EQ(_lopen(path.c_str(), OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lcreat(("C:\\dir\\" + name).c_str(), 0), HFILE_ERROR);
    EXPECT_FALSE(CreateDirectoryA(("C:\\dir\\" + name).c_str(), nullptr));
    EXPECT_FALSE(SetCurrentDirectoryA(("C:\\dir\\" + name).c_str()));
    EXPECT_FALSE(present("dir/" + name));
  }
  EXPECT_EQ(host_open_files(), 0);
}

// _llseek answers the new position's low 32 bits; one that needs more is refused.
TEST_F(HostBackend, SeekRefusesPositionsBeyondThirtyTwoBits) {
  HFILE file = _lopen("C:\\file.txt", OF_READ);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(_llseek(file, 0x7FFFFFFF, FILE_BEGIN), 0x7FFFFFFF);
  EXPECT_EQ(uint32_t(_llseek(file, 0x7FFFFFFF, FILE_CURRENT)), 0xFFFFFFFEu);
  EXPECT_EQ(_llseek(file, 2, FILE_CURRENT), -1) << "4 GiB";
  EXPECT_EQ(uint32_t(_llseek(file, 0, FILE_CURRENT)), 0xFFFFFFFEu) << "stays where it was";
  EXPECT_EQ(_llseek(file, -1, FILE_BEGIN), -1) << "before the start";
  _lclose(file);
}

}  // namespace
