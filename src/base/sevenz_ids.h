// The property IDs of the 7z header (the 7z format's kEnd, kHeader, ...), one list for the
// stub that reads the header and the builder that writes and reads it.
#pragma once

#include <stdint.h>

enum : uint8_t {
  ID_END = 0x00,
  ID_HEADER = 0x01,
  ID_ARCHIVE_PROPERTIES = 0x02,
  ID_ADDITIONAL_STREAMS = 0x03,
  ID_MAIN_STREAMS = 0x04,
  ID_FILES = 0x05,
  ID_PACK_INFO = 0x06,
  ID_UNPACK_INFO = 0x07,
  ID_SUBSTREAMS = 0x08,
  ID_SIZE = 0x09,
  ID_CRC = 0x0A,
  ID_FOLDER = 0x0B,
  ID_UNPACK_SIZE = 0x0C,
  ID_NUM_UNPACK_STREAMS = 0x0D,
  ID_EMPTY_STREAM = 0x0E,
  ID_EMPTY_FILE = 0x0F,
  ID_NAME = 0x11,
  ID_MTIME = 0x14,
  ID_ATTRIBUTES = 0x15,
  ID_ENCODED_HEADER = 0x17,
};
