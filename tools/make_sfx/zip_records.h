// The records the builder writes for the entries it makes itself: local headers, central
// records and the end records, from one description of each entry.
#pragma once

#include <stdint.h>

#include <string>

#include "make_sfx/bytes.h"

struct PackedEntry {
  std::string name;  // relative, '/'-separated; folders end in '/'
  uint16_t method;
  uint16_t codec_method;  // what the data is packed with, inside an AES entry too
  uint16_t flags;
  uint16_t dos_time;
  uint16_t dos_date;
  uint32_t crc;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  Bytes extra;            // the AES field, or nothing; the same in both headers
  uint64_t local_offset;  // in the logical archive
  size_t written;         // the archive writer's number for it
};

// The local header with its name and extra field.
Bytes local_record(const PackedEntry& e);
// The central record; `offset_at` answers where its local-header offset is and `wide`
// whether it takes 8 bytes there (a Zip64 field).
Bytes central_record(const PackedEntry& e, uint64_t& offset_at, bool& wide);
