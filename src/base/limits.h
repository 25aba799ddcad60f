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
};
