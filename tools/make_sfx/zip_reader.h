// The one place the builder reads the records of a ZIP INPUT: local headers, central
// headers, the end record and the Zip64 end record and locator, each into a record with a
// named field per value, and back into bytes. Checking, normalising and copying an
// archive through edit these records; no other file knows where a field sits. A record is
// written back exactly as it was read unless a field was changed.
#pragma once

#include <stdint.h>

#include <string>

#include "make_sfx/bytes.h"
#include "make_sfx/zip_input.h"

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

struct LocalHeader {
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressed;    // as stored: 0xFFFFFFFF when a Zip64 field holds it
  uint32_t uncompressed;
  std::string name;
  Bytes extra;
};

struct CentralHeader {
  uint16_t made_by;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressed;    // as stored, as in the local header
  uint32_t uncompressed;
  uint16_t disk;          // where its local header starts
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint32_t local_offset;  // as stored
  std::string name;
  Bytes extra;
  Bytes comment;
};

struct EndRecord {
  uint16_t disk;
  uint16_t central_disk;
  uint16_t disk_entries;
  uint16_t entries;
  uint32_t central_size;
  uint32_t central_offset;
  Bytes comment;
};

struct Zip64EndRecord {
  uint16_t made_by;
  uint16_t version_needed;
  uint32_t disk;
  uint32_t central_disk;
  uint64_t disk_entries;
  uint64_t entries;
  uint64_t central_size;
  uint64_t central_offset;
  Bytes extensible;  // whatever another tool put behind the fixed fields
};

struct Zip64Locator {
  uint32_t end_disk;     // the disk of the Zip64 end record
  uint64_t end_offset;   // ... and its offset there
  uint32_t total_disks;
};

enum RecordRead { RECORD_OK, RECORD_MISSING, RECORD_TRUNCATED };

// The local header at `at`: RECORD_MISSING without a signature and 30 bytes, TRUNCATED
// when its name and extra field run past the input.
RecordRead read_local_header(const ZipInput& in, uint64_t at, LocalHeader& h);
// The central header at `at` of `directory` (the bytes of the central directory) and its
// whole size: MISSING without a signature, TRUNCATED when it runs past them.
RecordRead parse_central_header(const Bytes& directory, uint64_t at, CentralHeader& h,
                                uint64_t& size);
// The end record at `at` with its comment (the caller found it there).
EndRecord read_end_record(const ZipInput& in, uint64_t at);
// A Zip64 locator right before `end`, the end record: false when there is none.
bool read_zip64_locator(const ZipInput& in, uint64_t end, Zip64Locator& locator);
// The Zip64 end record at `at`; `size` is its whole size. False without a signature and
// its fixed fields.
bool read_zip64_end_record(const ZipInput& in, uint64_t at, Zip64EndRecord& r, uint64_t& size);

// Where the named values of a record sit in its bytes, for the fields a writer places
// after the record is made.
enum : uint32_t {
  LOCAL_NAME_AT = 30,
  CENTRAL_COMPRESSED_AT = 20,
  CENTRAL_UNCOMPRESSED_AT = 24,
  CENTRAL_DISK_AT = 34,
  CENTRAL_OFFSET_AT = 42,
  CENTRAL_NAME_AT = 46,
  END_THIS_DISK_AT = 4,
  END_CENTRAL_DISK_AT = 6,
  END_DISK_ENTRIES_AT = 8,
  END_CENTRAL_OFFSET_AT = 16,
  ZIP64_END_THIS_DISK_AT = 16,
  ZIP64_END_CENTRAL_DISK_AT = 20,
  ZIP64_END_DISK_ENTRIES_AT = 24,
  ZIP64_END_CENTRAL_OFFSET_AT = 48,
  LOCATOR_DISK_AT = 4,
  LOCATOR_OFFSET_AT = 8,
  LOCATOR_TOTAL_DISKS_AT = 16,
};

Bytes local_header_bytes(const LocalHeader& h);
Bytes central_header_bytes(const CentralHeader& h);
Bytes end_record_bytes(const EndRecord& r);
// The Zip64 end record followed by its locator.
Bytes zip64_end_bytes(const Zip64EndRecord& r, const Zip64Locator& locator);

// The offset of the last end record whose comment reaches exactly to the end of the input.
uint64_t find_end_record(const ZipInput& in);
// The first extra-field block with `id` among the `length` bytes at `at`: false when there
// is none; else its data's offset and length (cut to the extra field's end).
bool find_extra_field(const Bytes& extra, uint64_t at, uint64_t length, uint16_t id, uint64_t& data,
                      uint64_t& data_length);
