// make-sfx --volume-size: writes the self-extractor and the volumes of a spanned set into
// folders disk1, disk2, ... beside OUTPUT, and prints the label each disk must carry.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/payload.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/sfx_image.h"

// `head`: the stub with its text block.
void make_spanned_set(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                      Payload& payload, const BuildOptions& options);
