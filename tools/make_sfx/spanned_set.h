// make-sfx --volume-size: writes the self-extractor and the volumes of a spanned set into
// folders disk1, disk2, ... beside OUTPUT, and prints the label each disk must carry.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/zip_check.h"

void make_spanned_set(const Bytes& stub, const PeLayout& pe, uint64_t block_at, const Bytes& text,
                      const Bytes& zip, const ZipLayout& layout, const BuildOptions& options);
