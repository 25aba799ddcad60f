// Reads a ZIP archive the way the stub will (local entries front to back, never the
// central directory's offsets) and checks that this walk and the central directory agree,
// so a file the builder accepts is one the stub can unpack and standard tools can read.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/zip_reader.h"

struct ZipEntry {
  CentralHeader central;    // as read; mark_utf8_names may set its UTF-8 flag
  std::string name;
  uint16_t method;
  uint32_t crc;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  uint64_t local_offset;
  uint64_t central_offset;  // where its central directory header starts
  uint64_t offset_at;       // where local_offset is stored in the central header's bytes:
                            // the 32-bit field or a Zip64 field's ...
  bool offset_wide;         // ... and whether there it takes 8 bytes
  bool mark_utf8;           // its local header gets the UTF-8 flag when copied
};

struct ZipLayout {
  std::vector<ZipEntry> entries;  // in central directory order
  uint64_t central_offset;
  uint64_t central_end;           // where the central directory ends
  uint64_t end_offset;            // the end-of-central-directory record
  EndRecord end;                  // ... as read
  uint64_t zip64_end_offset;      // the Zip64 end record, or 0: none
  Zip64EndRecord zip64_end;       // ... as read, and its locator
  Zip64Locator locator;
  bool zip64;                     // some value is in a Zip64 field or record
  uint64_t total_uncompressed;
  size_t encrypted_entries;       // local headers with flag bit 0
};

// Refuses, naming the problem and the entry, anything the stub cannot unpack. An archive of
// 4 GiB or more only goes into a split set (`split`), whose volumes are each smaller.
ZipLayout check_archive(const ZipInput& in, bool split = false);

// Marks for flag bit 11 in both headers every entry whose name is valid UTF-8 but not
// ASCII, as Unix tools write names without saying so; other names keep their flags and
// are read in the ANSI code page. Sizes and offsets stay as they are.
void mark_utf8_names(const ZipInput& in, ZipLayout& layout);
