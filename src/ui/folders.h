// The destination folder as the dialog handles it: its default and the one check made on
// the folder text before a run. No window is involved, so the host build tests it.
#pragma once

#include "platform/platform.h"

// True when a double-byte character of `text` has a path separator as lead or trail byte.
bool has_unsupported_chars(const char* text);
// Fills `destination` (261 bytes) with the default folder; false when there is none.
bool default_folder(char* destination);

// Shown in place of message text when the folder cannot be used; not a numbered message.
extern const char UNSUPPORTED_FOLDER_TEXT[];
