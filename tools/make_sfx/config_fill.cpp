/*
 * Finds the stub's ConfigBlock by its 8-byte marker, copies it in and out as raw bytes, and works
 * out the header CRC the stub checks. find_config_block gives the offset that the others take.
 */
#include "make_sfx/config_fill.h"

#include <stddef.h>
#include <zlib.h>

#include "make_sfx/failure.h"

namespace {

const uint8_t MARKER[8] = {0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02};

}  // namespace

uint64_t find_config_block(const Bytes& stub, const PeLayout& pe) {
  uint64_t found = 0;
  int count = 0;
  // Every match is counted while only the first offset is kept, so a second copy of the marker is
  // refused.
  for (uint64_t at = 0; at + sizeof(MARKER) <= stub.size(); ++at) {
    if (stub[at] == MARKER[0] && bytes_equal(stub, at, MARKER, sizeof(MARKER))) {
      if (count++ == 0) found = at;
    }
  }
  if (count == 0) refuse("the stub holds no configuration block (marker not found)");
  if (count > 1) refuse("the stub holds the configuration marker " + std::to_string(count) + " times; expected once");
  if (!in_mapped_section(stub, pe, found, sizeof(ConfigBlock)))
    refuse("the stub's configuration block lies outside its sections' data, so the stub would not see it");
  return found;
}

ConfigBlock read_config_block(const Bytes& image, uint64_t at) {
  ConfigBlock block;
  memcpy(&block, image.data() + at, sizeof(block));
  return block;
}

void write_config_block(Bytes& image, uint64_t at, const ConfigBlock& block) {
  memcpy(image.data() + at, &block, sizeof(block));
}

uint32_t compute_header_crc(const Bytes& image, uint64_t block_at, const PeLayout& pe) {
  ConfigBlock block = read_config_block(image, block_at);
  uint64_t start = (block.flags & CF_CRC_AFTER_HEADERS) ? pe.section_table : 0;
  uint64_t crc_field = block_at + offsetof(ConfigBlock, header_crc);
  // The header_crc field must lie inside the range the CRC covers.
  if (start > block.archive_start || crc_field < start)
    refuse("the header CRC would not cover the configuration block");
  const uint8_t zeros[4] = {};
  uLong crc = crc32(0, Z_NULL, 0);
  // The CRC covers three spans: start up to the field, four zeros in its place, then the rest up
  // to archive_start. With start 0, the field at 1000 and archive_start 5000, that is 1000 bytes,
  // four zeros, then 3996 bytes. The field's current value never counts, so the CRC can be taken
  // before it is written.
  crc = crc32_z(crc, image.data() + start, crc_field - start);
  crc = crc32_z(crc, zeros, sizeof(zeros));
  uint64_t after = crc_field + sizeof(zeros);
  crc = crc32_z(crc, image.data() + after, block.archive_start - after);
  return uint32_t(crc);
}
