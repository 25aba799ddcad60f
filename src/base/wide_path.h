// Paths in the wide form. The program holds every path in UTF-8: what comes in (the
// command line, the environment, the system's folders, the dialog's field, the folder
// picker) is converted once, and every call that makes, opens or names a file takes the
// UTF-16 form built here. So no path goes through the ANSI code page, whose '?' for a
// character it cannot hold names no file.
//
// A path of LONG_PATH_START units or more in the absolute form gets the \\?\ prefix (and
// its separators made back slashes, which that form does not translate), so that a tree
// deeper than MAX_PATH unpacks on every Windows the stubs run on; the manifest's
// longPathAware says the same to Windows 10 and later.
#pragma once

#include "base/limits.h"
#include "platform/platform.h"

enum {
  LONG_PATH_START = 248,  // CreateDirectory's limit: MAX_PATH less an 8.3 name
  LONG_PREFIX_ROOM = 6,   // "\\?\UNC" replaces the leading '\' of "\\server"
};

// The wide form of UTF-8 `path` (empty, naming nothing, when it is not UTF-8 or does not
// fit). `name` points into `text`; with `long_form` an absolute path gets the prefix
// whatever its length (a tree walk that goes deeper from it).
struct WidePath {
  WCHAR text[WIDE_PATH_CAPACITY];
  WCHAR* name;
  explicit WidePath(const char* path, bool long_form = false);
};

// Opens an existing file for reading, others allowed to read (and to write when
// `share_write`); HFILE_ERROR when it cannot be opened.
HFILE open_for_reading(const char* path, bool share_write);
