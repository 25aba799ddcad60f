// Finishing a copy of the stub once the text block (and the archive or first volume)
// follows its image: the ConfigBlock's values, the header CRC over the finished bytes, and
// the PE checksum last. Shared by the single file and the spanned set.
#pragma once

#include <stdint.h>

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/pe_image.h"

// The text block starts where the stub's image ends (next_raw_offset) and the archive right
// after it. Neither is a section: the loader maps the stub only, whatever the archive's size.
struct Placement {
  uint32_t text_block_offset;
  uint32_t archive_start;
};

// Where the text block and the archive go behind `stub`.
Placement place_after_image(const Bytes& stub, const PeLayout& pe, const Bytes& text);

// The split set's volume lengths as the stub checks them (all 0 for other files).
struct SplitLengths {
  uint32_t volume_size;
  uint32_t least_size;
  uint32_t last_size;
  uint16_t last_volume;
};

// The rest of the file beyond the head, when the archive follows it on disk: the sum of
// its 16-bit words and the file's whole length, for the PE checksum.
struct FileTail {
  uint64_t word_sum;
  uint64_t file_size;
};

void finish_image(Bytes& image, const PeLayout& pe, uint64_t block_at, const Placement& p,
                  uint32_t eocd_offset, uint64_t total_uncompressed, const BuildOptions& options,
                  const SplitLengths& split = SplitLengths{0, 0, 0, 0},
                  const FileTail* tail = nullptr);
