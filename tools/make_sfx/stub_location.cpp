#include "make_sfx/stub_location.h"

#include <filesystem>

#include "make_sfx/failure.h"

namespace fs = std::filesystem;

std::string default_stub(bool win64) {
  const char* name = win64 ? "sfx-stub64.exe" : "sfx-stub.exe";
  std::error_code error;
  // The real file, so a symbolic link to make-sfx in another folder still finds its stubs.
  fs::path self = fs::canonical("/proc/self/exe", error);
  if (error) refuse(std::string("cannot tell where make-sfx is installed; name the stub with --stub"));
  fs::path bin = self.parent_path();
  const fs::path places[] = {bin, bin.parent_path() / "share" / "vellox-sfx",
                             bin.parent_path() / (win64 ? "win64" : "win32")};
  std::string looked;
  for (const fs::path& place : places) {
    fs::path candidate = place / name;
    if (fs::is_regular_file(candidate, error)) return candidate.string();
    looked += (looked.empty() ? "" : ", ") + place.lexically_normal().string();
  }
  refuse(std::string(name) + " is in none of " + looked + "; name the stub with --stub FILE");
}
