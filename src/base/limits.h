// Capacities of the program's text buffers, and so the limits the builder enforces on the
// texts it writes. Shared by the stub and the builder.
#pragma once

// Buffer capacities, terminator included.
enum {
  PATH_CAPACITY = 261,
  ENTRY_PATH_CAPACITY = 264,
  MESSAGE_BUFFER_SIZE = 1024,  // wsprintfA's most: a message naming any UTF-8 entry path fits
  CUSTOM_TITLE_SIZE = 65,
  INFO_TEXT_SIZE = 512,
  STARTUP_MESSAGE_SIZE = 514,
  TEXT_BLOCK_CAPACITY = 1256,  // the whole text block the builder appends, before the run text
  RUN_TEXT_SIZE = 261,         // the program to run and its arguments (CF_RUN), terminator included
  // The sender's texts (make-sfx --texts) after those: a key byte and a UTF-8 text with
  // its terminator each, all together at most this many bytes.
  TRANSLATION_CAPACITY = 16384,
  RUN_COMMAND_CAPACITY = 3 * (RUN_TEXT_SIZE - 1) + 1,  // ... once converted to UTF-8
  // Paths are held in UTF-8 and limited in the UTF-16 units the wide calls take; a unit
  // takes at most 3 bytes of UTF-8. So a folder of PATH_CAPACITY - 1 units fits here.
  FOLDER_TEXT_CAPACITY = 3 * (PATH_CAPACITY - 1) + 1,
  // The wide form of any path the program makes: a folder (260 units at most), a
  // separator, a stored name (200 bytes at most) and the long-path prefix fit well.
  WIDE_PATH_CAPACITY = 1024,
};
