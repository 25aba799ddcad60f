// The record the builder fills in: found in the stub by its marker, read by the stub from
// its own loaded image. Shared by the stub and the builder, which includes only this.
#pragma once

#include <stdint.h>

#pragma pack(push, 1)
// The builder finds this record in the stub by its marker and fills it in; the stub reads
// it from its own loaded image. Little-endian, no gaps.
struct ConfigBlock {
  uint8_t marker[8];              // 4A 51 54 01 73 66 78 02
  uint32_t header_crc;            // CRC-32 of the stub part of the file; 0: not checked
  uint32_t archive_start;         // offset of the first local header; end of the CRC stretch
  uint32_t text_block_offset;     // offset of the text block; 0: none
  uint32_t eocd_offset;           // offset of the end record; 0: no probe (signed for the meter)
  uint32_t total_uncompressed;    // sum of the entries' uncompressed sizes: low 32 bits
  uint32_t flags;                 // ConfigFlags
  uint32_t total_uncompressed_high;  // ... and its high 32 bits (Zip64 payloads)
  uint32_t split_least_size;      // split sets: the shortest volume but the last (see below)
  uint8_t unused1[2];
  uint16_t completeness_word;     // 0: the builder did not finish the file
  // Split sets (CF_SPLIT): every volume but the last holds from split_least_size to
  // split_volume_size bytes (a volume ends short where a record does not fit); the last
  // one, number split_last_volume, exactly split_last_size. The volumes are files beside
  // this one, which holds no part of the archive: archive_start is its end.
  uint32_t split_volume_size;
  uint32_t split_last_size;
  uint16_t split_last_volume;
  uint32_t expected_entry_point;  // AddressOfEntryPoint the PE header must hold
  uint8_t unused3[2];
};
#pragma pack(pop)
static_assert(sizeof(ConfigBlock) == 60, "ConfigBlock is 60 bytes");

enum ConfigFlags : uint32_t {
  CF_OVERWRITE = 0x2,
  CF_CUSTOM_TITLE = 0x10,
  CF_PASSWORD = 0x100,
  CF_AUTO = 0x200,
  CF_CRC_AFTER_HEADERS = 0x800,
  CF_SPANNED = 0x1000,
  CF_VOLUMES_EXE = 0x8000,
  CF_TITLE_IN_WINDOW = 0x40000,
  CF_STARTUP_ASK = 0x80000,
  CF_STARTUP_OK_CANCEL = 0x100000,
  CF_TEXTS_UTF8 = 0x200000,  // start-up message, title and information text are UTF-8
  CF_SILENT = 0x400000,         // silent mode unless AUTO or NOAUTO says otherwise
  CF_RUN = 0x800000,            // the text block ends with a program to run after unpacking
  CF_TEMP = 0x1000000,          // unpack into a new temporary folder, removed after the run
  CF_EXPAND_FOLDER = 0x2000000,  // %NAME% in the default folder is expanded at run time
  CF_SPLIT = 0x4000000,         // the volumes of the spanned set are files beside this one
  CF_NO_ARCHIVER_BUTTON = 0x20000000,  // the dialog leaves out the button that starts Vellox
  CF_FORMAT_7Z = 0x40000000,  // the payload is a 7z archive, not a ZIP
};

// The stub's own copy, in initialised data. Tests on the host fill it in directly.
extern ConfigBlock config_block;
// The sum of the entries' uncompressed sizes, from both of its halves.
inline uint64_t total_uncompressed() {
  return uint64_t(config_block.total_uncompressed_high) << 32 | config_block.total_uncompressed;
}
// Called first at start-up: keeps the builder's values from being folded away.
void expose_config_block();
