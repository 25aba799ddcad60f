// Finishing a copy of the stub once its last section holds the text block (and the
// archive or first volume): the ConfigBlock's values, the header CRC over the finished
// bytes, and the PE checksum last. Shared by the single file and the spanned set.
#pragma once

#include <stdint.h>

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/pe_image.h"

extern const char SECTION_NAME[8];  // "_vellox_", the section of text block and archive

// Both layouts start the section with the zeros that bring its end onto the file alignment.
struct Placement {
  uint32_t text_block_offset;  // after those zeros
  uint32_t archive_start;
  uint32_t content_size;  // bytes of the new section, from its start to the archive's end
};

void finish_image(Bytes& image, const PeLayout& pe, uint64_t block_at, const Placement& p,
                  uint32_t eocd_offset, uint64_t total_uncompressed, const BuildOptions& options);
