// Where the stub is when no --stub names one.
#pragma once

#include <string>

// The installed stub: sfx-stub.exe, or sfx-stub64.exe with `win64`, looked for beside
// make-sfx, in PREFIX/share/vellox-sfx when make-sfx is PREFIX/bin/make-sfx (as `make
// install` lays them out), and in the build tree's win32 or win64 folder when make-sfx is
// build/host/make-sfx. Refuses, naming the places, when none holds it.
std::string default_stub(bool win64);
