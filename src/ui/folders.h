// The destination folder as the dialog handles it: where it starts and the one check made
// on the folder text before a run. No window is involved, so the host build tests it.
#pragma once

#include "platform/platform.h"

enum {
  // The Windows folder is read into this many bytes, leaving room for "\TEMP"; a longer
  // Windows folder does not qualify.
  WINDOWS_FOLDER_SIZE = 250,
};

// True when a double-byte character of `text` has a path separator as lead or trail byte.
bool has_unsupported_chars(const char* text);

// The folder the field starts with (`folder`, 261 bytes, as start-up left it): an empty
// one becomes the default folder (or stays empty when there is none), "." the current
// directory, which start-up made the self-extractor's own folder; anything else stays.
void initial_folder(char* folder);
// Fills `destination` (261 bytes) with the first qualifying candidate, TMP, TEMP or the
// Windows folder's TEMP, without a trailing backslash; false, leaving it alone, when none
// qualifies.
bool default_folder(char* destination);
// True when environment variable `name` holds a usable folder text, then in `buffer`
// (261 bytes). A value of 261 characters or more does not fit and does not qualify.
bool env_folder(const char* name, char* buffer);
// True when the Windows folder's TEMP subfolder exists as a folder or could be created,
// its path then in `buffer` (at least 255 bytes).
bool windows_temp_folder(char* buffer);

// Shown in place of message text when the folder cannot be used; not a numbered message.
extern const char UNSUPPORTED_FOLDER_TEXT[];
