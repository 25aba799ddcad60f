// The destination folder as the dialog handles it: where it starts and the one check made
// on the folder text before a run. No window is involved, so the host build tests it.
#pragma once

#include "platform/platform.h"

enum {
  // The Windows folder is read into this many bytes, leaving room for "\TEMP"; a longer
  // Windows folder does not qualify.
  WINDOWS_FOLDER_SIZE = 250,
};

// True when the UTF-8 folder `text` holds what no folder name can: a control character,
// or U+FFFD, which stands for a lone surrogate that came in from a wide text.
bool has_unsupported_chars(const char* text);

// Folders are UTF-8, in buffers of FOLDER_TEXT_CAPACITY bytes (base/wide_path.h).
// The folder the field starts with (`folder`, as start-up left it): an empty
// one becomes the default folder (or stays empty when there is none), "." the current
// directory, which start-up made the self-extractor's own folder; anything else stays.
void initial_folder(char* folder);
// The current directory, or empty when it does not fit PATH_CAPACITY units.
void current_folder(char* folder);
// Fills `destination` with the first qualifying candidate, TMP, TEMP or the
// Windows folder's TEMP, without a trailing backslash; false, leaving it alone, when none
// qualifies.
bool default_folder(char* destination);
// True when environment variable `name` holds a usable folder text, then in `buffer`.
// A value of 261 characters or more does not fit and does not qualify.
bool env_folder(const WCHAR* name, char* buffer);
// True when the Windows folder's TEMP subfolder exists as a folder or could be created,
// its path then in `buffer`.
bool windows_temp_folder(char* buffer);
