// A self-extractor with a 7z payload (--format 7z, or a .7z INPUT): the stub and its
// texts, then the 7z archive, whose offsets count from its own signature header, so that
// 7-Zip opens the self-extractor as an archive; or, with --split, the stub alone and the
// archive cut plainly into NAME.001, NAME.002, ... beside it. The configuration record
// says CF_FORMAT_7Z, archive_start is the signature header's offset, and eocd_offset 0.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/payload.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/sfx_image.h"

void make_seven_single(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                       Payload& payload, const BuildOptions& options);
void make_seven_split(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                      Payload& payload, unsigned earlier, const BuildOptions& options);
