/*
 * Works out where the text block and archive sit behind the stub, then finishes the head in a
 * fixed order. The PE checksum field is cleared, the ConfigBlock is filled and optionally sealed
 * with a header CRC, and the checksum is written last. That checksum is summed over the head
 * alone, or combined with a FileTail that covers the bytes written after the head.
 */
#include "make_sfx/sfx_image.h"

#include "make_sfx/config_fill.h"

namespace {

const uint16_t COMPLETE = 0xFFFF;

void fill_config_block(Bytes& image, uint64_t block_at, const PeLayout& pe, const Placement& p,
                       uint32_t eocd_offset, uint64_t total_uncompressed,
                       const BuildOptions& options, const SplitLengths& split) {
  ConfigBlock block = read_config_block(image, block_at);
  // The block is written once with header_crc 0, so the CRC is taken over the finished bytes with
  // its own field zero, and is then written a second time carrying the CRC.
  block.header_crc = 0;
  block.archive_start = p.archive_start;
  block.text_block_offset = p.text_block_offset;
  block.eocd_offset = eocd_offset;
  // The 64-bit total is stored as two 32-bit halves: 5 GiB (0x140000000) gives 0x40000000 here and
  // 1 in total_uncompressed_high.
  block.total_uncompressed = uint32_t(total_uncompressed);
  block.total_uncompressed_high = uint32_t(total_uncompressed >> 32);
  block.flags = options.flags;
  block.completeness_word = COMPLETE;
  block.expected_entry_point = pe.entry_point;
  block.split_volume_size = split.volume_size;
  block.split_least_size = split.least_size;
  block.split_last_size = split.last_size;
  block.split_last_volume = split.last_volume;
  write_config_block(image, block_at, block);
  if (options.header_crc) {
    block.header_crc = compute_header_crc(image, block_at, pe);
    write_config_block(image, block_at, block);
  }
}

// With the CRC over the headers the checksum field must stay 0: it lies inside the CRC
// and the checksum in turn covers the CRC. Otherwise it is computed last, over every byte.
void set_pe_checksum(Bytes& image, const PeLayout& pe, const BuildOptions& options,
                     const FileTail* tail) {
  bool crc_covers_headers = options.header_crc && !(options.flags & CF_CRC_AFTER_HEADERS);
  if (crc_covers_headers) return;
  uint32_t sum = tail ? pe_checksum_with(image, pe, tail->word_sum, tail->file_size)
                      : pe_checksum(image, pe);
  put32(image, checksum_field_offset(pe), sum);
}

}  // namespace

Placement place_after_image(const Bytes& stub, const PeLayout& pe, const Bytes& text) {
  Placement p;
  p.text_block_offset = uint32_t(next_raw_offset(stub, pe));
  p.archive_start = uint32_t(p.text_block_offset + text.size());
  return p;
}

void finish_image(Bytes& image, const PeLayout& pe, uint64_t block_at, const Placement& p,
                  uint32_t eocd_offset, uint64_t total_uncompressed, const BuildOptions& options,
                  const SplitLengths& split, const FileTail* tail) {
  // The checksum field is cleared before the header CRC is taken, so a value left in the stub
  // never enters that CRC. The field stays 0 when set_pe_checksum returns early.
  put32(image, checksum_field_offset(pe), 0);
  fill_config_block(image, block_at, pe, p, eocd_offset, total_uncompressed, options, split);
  set_pe_checksum(image, pe, options, tail);
}
