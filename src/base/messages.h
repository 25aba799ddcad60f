// The message table: every numbered text of the program, and the main dialog template.
#pragma once

#include "platform/platform.h"

enum MessageIndex {
  MSG_INCOMPLETE = 0,
  MSG_INSERT_DISK = 1,
  MSG_CANT_RUN = 3,
  MSG_BAD_LABEL = 4,
  MSG_NO_PASSWORD = 5,
  MSG_WRONG_PASSWORD = 6,
  MSG_NOAUTO = 7,
  MSG_SETUP = 8,
  MSG_AUTO = 9,
  MSG_NEEDS_WIN95 = 10,
  MSG_ABORT_QUESTION = 11,
  MSG_KEPT_FILE = 12,
  MSG_ABORTED = 13,
  MSG_VOLUME_MISSING = 15,
  MSG_OVERWRITE = 16,
  MSG_NO_FOLDER = 17,
  MSG_VOLUME_WRONG = 18,
  MSG_NO_CNG = 19,
  MSG_BAD_CODE = 20,
  MSG_UNZIPPED = 21,
  MSG_INTRO = 22,
  MSG_ARCHIVER_MISSING = 27,
  MSG_CANT_CREATE = 28,
  MSG_BAD_METHOD = 29,
  MSG_BAD_CRC = 30,
  MSG_BAD_HEADER = 31,
  MSG_CANT_CREATE_FOLDER = 32,
  MSG_UNZIPPING = 34,
  MSG_WRITE_ERROR = 35,
  MSG_READ_ERROR = 36,
  MSG_IO_ERROR = 37,
  MSG_HELP = 38,
  MSG_DAMAGED = 39,
  MSG_ABOUT = 43,
  MSG_BAD_DRIVE = 45,
  MSG_BROWSE_TITLE = 48,
  MSG_TEMP = 49,
  MSG_NAME_TOO_LONG = 50,
  MSG_THIS_FILE = 51,
  MSG_MAIN_DIALOG = 52,
  MESSAGE_COUNT = 53,
};

enum {
  RESOURCE_WORK_SIZE = 5619,   // unpacked resource block, guard bytes at its end
  GUARD_POSITION = 5617,       // 0xDE here, 0xAD at the next byte
  PASSWORD_WORK_SIZE = 600,
  MAIN_TEMPLATE_COPY = 1024,   // bytes copied from entry 52 for the dialog
};

// The entry's first byte in resource_block.
const char* message_text(int index);
