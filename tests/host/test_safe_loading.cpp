// Safe loading: before start-up loads anything at run time it narrows the DLL search to
// the system folder where kernel32 offers that, and it names Shell32 by its full path,
// so a DLL planted beside a downloaded self-extractor is never loaded.
#include <string>
#include <vector>

#include "sfx_fixture.h"
#include "startup/dll_search.h"
#include "startup/startup.h"
#include "ui/ui_host.h"

namespace {

class SafeLoading : public StartupTest {
 protected:
  std::vector<std::string> start() {
    install(build_fake_sfx({}));
    host_set_dialog_hook([](void*) {});
    sfx_main(GetModuleHandleA(nullptr), nullptr, tail, 0);
    return host_loader_calls();
  }
  WCHAR tail[1] = {0};
};

TEST_F(SafeLoading, SearchIsNarrowedBeforeShell32IsLoadedByItsFullPath) {
  EXPECT_EQ(start(), (std::vector<std::string>{
                         "SetDefaultDllDirectories 0x800",
                         "LoadLibraryA C:\\WINDOWS\\system32\\Shell32.dll"}));
}

TEST_F(SafeLoading, WithoutSetDefaultDllDirectoriesTheProgramStillStarts) {
  host_offer_dll_directories(false);
  EXPECT_EQ(start(),
            (std::vector<std::string>{"LoadLibraryA C:\\WINDOWS\\system32\\Shell32.dll"}));
  EXPECT_TRUE(host_boxes().empty());
}

TEST_F(SafeLoading, SystemFolderSpellings) {
  const std::string longest = "C:\\" + std::string(257, 's');  // 260 characters
  struct Case {
    std::string system_folder;
    std::string load;  // empty: nothing is loaded
  } cases[] = {
      {"C:\\", "C:\\Shell32.dll"},
      {"D:\\WINNT\\SYSTEM32", "D:\\WINNT\\SYSTEM32\\Shell32.dll"},
      {longest, (longest + "\\Shell32.dll").c_str()},
      {longest + "t", ""},  // does not fit: not cut short, not searched for
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system_folder);
    host_set_system_directory(c.system_folder);
    EXPECT_EQ(load_system_library("Shell32.dll"), nullptr);
    std::vector<std::string> expected;
    if (!c.load.empty()) expected.push_back("LoadLibraryA " + c.load);
    EXPECT_EQ(host_loader_calls(), expected);
    host_loader_calls().clear();
  }
}

}  // namespace
