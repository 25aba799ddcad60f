// Where the folder field starts: TMP, then TEMP, then the Windows folder's TEMP subfolder
// (created when missing, refused when it is a file), without a trailing backslash; "."
// for the self-extractor's own folder. Values that do not fit their buffers are passed
// over, never cut.
#include <sys/stat.h>

#include <string>

#include "sfx_fixture.h"
#include "ui/folders.h"

namespace {

// What stands at the Windows folder's TEMP path before a row runs: nothing, a folder, or a file.
enum Temp { NO_TEMP, TEMP_FOLDER, TEMP_FILE };

// One row of the candidate table; no row overrides code_page, so every row runs on 1252.
struct Case {
  const char* what;
  const char* tmp;  // null: not set
  const char* temp;
  std::string windows;
  Temp existing;     // what C:\WINDOWS\TEMP (or the Windows folder's TEMP) is beforehand
  const char* expected;  // null: no candidate qualifies
  UINT code_page = 1252;
};

class FolderDefaults : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    load_messages();
  }
  std::string host(const std::string& windows_path) { return host_path(windows_path); }
  bool is_folder(const std::string& windows_path) {
    struct stat st;
    return stat(host(windows_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Sets or unsets (null) TMP and TEMP, sets the Windows folder and the code page, then makes the
  // Windows folder and, as the row asks, a TEMP folder or a TEMP file; this must happen before
  // default_folder is called.
  void prepare(const Case& c) {
    host_set_env("TMP", c.tmp);
    host_set_env("TEMP", c.temp);
    host_set_windows_directory(c.windows);
    host_set_acp(c.code_page);
    mkdir(host(c.windows).c_str(), 0755);
    std::string temp = host(c.windows + "\\TEMP");
    if (c.existing == TEMP_FOLDER) mkdir(temp.c_str(), 0755);
    if (c.existing == TEMP_FILE) fclose(fopen(temp.c_str(), "w"));
  }
  // Removing the Windows folder with its TEMP means the next row's TEMP state comes only from its
  // existing field.
  void clean(const Case& c) {
    std::string cmd = "rm -rf '" + host(c.windows) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
};

TEST_F(FolderDefaults, CandidateOrderAndWhatQualifies) {
  // "C:\" is 3 characters, so tmp_260 is 3 + 257 = 260 characters and fits, while tmp_261 is one
  // over and is passed over in favour of TEMP.
  const std::string tmp_260 = "C:\\" + std::string(257, 't');
  const std::string tmp_261 = tmp_260 + "t";
  // Adding "\TEMP" makes a 249-character Windows folder into a 254-character path, which fits; at
  // 250 characters the path would be 255 and no candidate qualifies.
  const std::string windows_249 = "C:\\" + std::string(246, 'w');
  const std::string windows_250 = windows_249 + "w";
  const std::string temp_249 = windows_249 + "\\TEMP";
  // A drive root keeps its backslash, and a doubled trailing backslash is left whole rather than
  // losing one character.
  const Case cases[] = {
      {"TMP first", "C:\\tmp", "C:\\temp", "C:\\WINDOWS", NO_TEMP, "C:\\tmp"},
      {"TMP loses its trailing backslash", "C:\\tmp\\", nullptr, "C:\\WINDOWS", NO_TEMP, "C:\\tmp"},
      {"a drive root keeps it", "C:\\", nullptr, "C:\\WINDOWS", NO_TEMP, "C:\\"},
      {"only one backslash goes", "C:\\tmp\\\\", nullptr, "C:\\WINDOWS", NO_TEMP, "C:\\tmp\\\\"},
      {"a missing folder still counts", "Q:\\nowhere", nullptr, "C:\\WINDOWS", NO_TEMP, "Q:\\nowhere"},
      {"TMP empty: TEMP", "", "C:\\temp\\", "C:\\WINDOWS", NO_TEMP, "C:\\temp"},
      {"TMP unset: TEMP", nullptr, "D:\\t", "C:\\WINDOWS", NO_TEMP, "D:\\t"},
      {"TMP of 260 characters fits", tmp_260.c_str(), "C:\\temp", "C:\\WINDOWS", NO_TEMP, tmp_260.c_str()},
      {"TMP of 261 does not", tmp_261.c_str(), "C:\\temp", "C:\\WINDOWS", NO_TEMP, "C:\\temp"},
      {"neither: the Windows TEMP is created", nullptr, nullptr, "C:\\WINDOWS", NO_TEMP, "C:\\WINDOWS\\TEMP"},
      {"neither: the Windows TEMP exists", nullptr, "", "C:\\WINDOWS", TEMP_FOLDER, "C:\\WINDOWS\\TEMP"},
      {"a Windows folder ending in a backslash", nullptr, nullptr, "C:\\WIN\\", NO_TEMP, "C:\\WIN\\TEMP"},
      {"a file named TEMP does not qualify", nullptr, nullptr, "C:\\WINDOWS", TEMP_FILE, nullptr},
      {"a Windows folder of 249 characters fits", nullptr, nullptr, windows_249, NO_TEMP, temp_249.c_str()},
      {"one of 250 does not", nullptr, nullptr, windows_250, NO_TEMP, nullptr},
      {"TMP in any script", "C:\\\xC5\x81\xC3\xB3" "d\xC5\xBA", "C:\\temp", "C:\\WINDOWS", NO_TEMP, "C:\\\xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"TMP with a control character: TEMP", "C:\\a\tb", "C:\\temp", "C:\\WINDOWS", NO_TEMP, "C:\\temp"},
      {"TMP with a lone surrogate: TEMP", "C:\\\xEF\xBF\xBD", "C:\\temp", "C:\\WINDOWS", NO_TEMP, "C:\\temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c);
    // The buffer starts as "unchanged" so a row without a candidate can show that default_folder
    // leaves it untouched.
    char folder[FOLDER_TEXT_CAPACITY] = "unchanged";
    EXPECT_EQ(default_folder(folder), c.expected != nullptr);
    EXPECT_STREQ(folder, c.expected ? c.expected : "unchanged");
    clean(c);
  }
}

TEST_F(FolderDefaults, WindowsTempThatCannotBeCreatedDoesNotQualify) {
  host_set_env("TMP", nullptr);
  host_set_env("TEMP", nullptr);
  // C:\MISSING does not exist, so TEMP cannot be created under it, default_folder fails and the
  // buffer stays empty.
  host_set_windows_directory("C:\\MISSING\\WINDOWS");  // no parent to create TEMP in
  char folder[FOLDER_TEXT_CAPACITY] = "";
  EXPECT_FALSE(default_folder(folder));
  EXPECT_STREQ(folder, "");
}

TEST_F(FolderDefaults, InitialFolder) {
  host_set_env("TMP", "C:\\tmp\\");
  host_set_current_directory("C:\\SFX");
  // The SFX folder under root is the host's C:\SFX, which "." is expected to become.
  mkdir((root + "/SFX").c_str(), 0755);
  const std::pair<const char*, const char*> cases[] = {
      {"", "C:\\tmp"},       // empty: the default folder
      {".", "C:\\SFX"},      // the self-extractor's folder
      {"./", "./"},          // anything else as given
      {"..", ".."},
      {"D:\\out\\", "D:\\out\\"},  // neither stripped nor checked
  };
  for (const auto& c : cases) {
    char folder[FOLDER_TEXT_CAPACITY];
    // initial_folder rewrites the buffer in place, so each case starts from a fresh copy of its
    // input.
    strcpy(folder, c.first);
    initial_folder(folder);
    EXPECT_STREQ(folder, c.second) << "from \"" << c.first << "\"";
  }
}

}  // namespace
