/*
 * Finds the default stub by checking three folders, in order, that are derived from make-sfx's
 * resolved path. It returns the first regular file found, or otherwise refuses and names every
 * folder it searched.
 */
#include "make_sfx/stub_location.h"

#include "make_sfx/failure.h"
#include "make_sfx/system.h"

std::string default_stub(bool win64) {
  const char* name = win64 ? "sfx-stub64.exe" : "sfx-stub.exe";
  // The real file, so a symbolic link to make-sfx in another folder still finds its stubs.
  std::string self = sys_self_path();
  if (self.empty()) refuse(std::string("cannot tell where make-sfx is installed; name the stub with --stub"));
  std::string bin = path_parent(self);
  std::string prefix = path_parent(bin);
  // With make-sfx at /opt/x/bin/make-sfx, the three places are /opt/x/bin,
  // /opt/x/share/vellox-sfx, and /opt/x/win32 or /opt/x/win64.
  const std::string places[] = {bin, path_join(path_join(prefix, "share"), "vellox-sfx"),
                                path_join(prefix, win64 ? "win64" : "win32")};
  std::string looked;
  for (const std::string& place : places) {
    FileInfo info;
    if (sys_stat(path_join(place, name), info) && info.kind == KIND_FILE) return path_join(place, name);
    looked += (looked.empty() ? "" : ", ") + place;
  }
  refuse(std::string(name) + " is in none of " + looked + "; name the stub with --stub FILE");
}
