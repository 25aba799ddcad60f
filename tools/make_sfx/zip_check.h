// Reads a ZIP archive the way the stub will (local entries front to back, never the
// central directory's offsets) and checks that this walk and the central directory agree,
// so a file the builder accepts is one the stub can unpack and standard tools can read.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"

enum : uint32_t {
  SIG_LOCAL = 0x04034B50,
  SIG_CENTRAL = 0x02014B50,
  SIG_END = 0x06054B50,
  SIG_DESCRIPTOR = 0x08074B50,
  SIG_ZIP64_LOCATOR = 0x07064B50,
  SIG_ZIP64_END = 0x06064B50,
};

enum {
  LOCAL_HEADER_SIZE = 30,    // signature and the 26 bytes the stub reads
  CENTRAL_HEADER_SIZE = 46,
  END_RECORD_SIZE = 22,
  DESCRIPTOR_SIZE = 16,      // with its signature, as the stub passes over it
  ZIP64_LOCATOR_SIZE = 20,
  ZIP64_END_RECORD_SIZE = 56,  // without data of other tools
  ZIP64_DESCRIPTOR_SIZE = 24,  // the sizes in 8 bytes each, when the entry has a Zip64 field
  MAX_NAME_LENGTH = 200,     // the stub's entry name buffer
  MAX_COMMENT_LENGTH = 0xFFFF,
  FLAG_ENCRYPTED = 0x1,
  FLAG_DESCRIPTOR = 0x8,
  FLAG_UTF8 = 0x800,         // the name is UTF-8 (else the ANSI code page of the reader)
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  METHOD_LZMA = 14,
  EXTRA_ZIP64 = 0x0001,
  EXTRA_UNICODE_PATH = 0x7075,  // Info-ZIP: version 1, CRC-32 of the stored name, UTF-8 name
};

struct ZipEntry {
  std::string name;
  uint16_t method;
  uint32_t crc;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  uint64_t local_offset;
  uint64_t central_offset;  // where its central directory header starts
  uint64_t offset_field;    // where local_offset is stored: the 32-bit field or a Zip64 field's
  bool offset_wide;         // ... and whether there it takes 8 bytes
};

struct ZipLayout {
  std::vector<ZipEntry> entries;  // in central directory order
  uint64_t central_offset;
  uint64_t central_end;           // where the central directory ends
  uint64_t end_offset;            // the end-of-central-directory record
  uint64_t zip64_end_offset;      // the Zip64 end record, or 0: none
  bool zip64;                     // some value is in a Zip64 field or record
  uint16_t comment_length;
  uint64_t total_uncompressed;
  size_t encrypted_entries;       // local headers with flag bit 0
};

// The first extra-field block with `id` among the `length` bytes at `at`: false when there
// is none; else its data's offset and length (cut to the extra field's end).
bool find_extra_field(const Bytes& zip, uint64_t at, uint64_t length, uint16_t id, uint64_t& data,
                      uint64_t& data_length);

// The offset of the last end record whose comment reaches exactly to the end of the input.
uint64_t find_end_record(const Bytes& zip);

// Refuses, naming the problem and the entry, anything the stub cannot unpack. An archive of
// 4 GiB or more only goes into a split set (`split`), whose volumes are each smaller.
ZipLayout check_archive(const Bytes& zip, bool split = false);

// Sets flag bit 11 in both headers of every entry whose name is valid UTF-8 but not ASCII,
// as Unix tools write names without saying so; other names keep their flags and are read
// in the ANSI code page. Sizes and offsets stay as they are.
void mark_utf8_names(Bytes& zip, const ZipLayout& layout);

// Moves the archive to file offset `base`: every local-header offset, the central
// directory offset and the Zip64 end record's offset grow by it.
void relocate_archive(Bytes& zip, const ZipLayout& layout, uint32_t base);
