// Zip64 framing as the builder writes it: only where a value needs it. An entry whose size
// reaches 0xFFFFFFFF gets a Zip64 field in its local header (both sizes, as the format asks
// there) and one in its central header (each value that needs it, in the format's order:
// uncompressed size, compressed size, local-header offset); an archive with more than
// 65,534 entries, or whose central directory starts or grows past 0xFFFFFFFF, gets a Zip64
// end record and its locator before the end record.
#pragma once

#include <stdint.h>

#include "make_sfx/bytes.h"

const uint64_t ZIP64_LIMIT = 0xFFFFFFFF;    // a value this large goes in a Zip64 field
const uint16_t ZIP64_ENTRY_LIMIT = 0xFFFF;  // likewise an entry count
const uint16_t VERSION_ZIP64 = 45;          // "needed to extract" for Zip64 framing

inline uint32_t field32(uint64_t v) { return v >= ZIP64_LIMIT ? 0xFFFFFFFF : uint32_t(v); }
inline bool sizes_need_zip64(uint64_t compressed, uint64_t uncompressed) {
  return compressed >= ZIP64_LIMIT || uncompressed >= ZIP64_LIMIT;
}

// The local header's Zip64 field (both sizes); empty when the sizes fit in 32 bits.
Bytes zip64_local_field(uint64_t uncompressed, uint64_t compressed);
// The central header's Zip64 field; empty when every value fits in 32 bits.
Bytes zip64_central_field(uint64_t uncompressed, uint64_t compressed, uint64_t local_offset);
// The end record with `comment`, after a Zip64 end record and locator where needed.
void append_end_records(Bytes& out, uint64_t entries, uint64_t central_offset,
                        uint64_t central_size, const uint8_t* comment, uint16_t comment_length);
