// How a folder's files are grouped into the solid blocks of a 7z payload. Programs for
// x86 and x86-64 that a trial shows the x86 branch filter (BCJ) shrinks go into blocks of their
// own behind it (it turns relative call addresses absolute so that repeated calls
// compress); files that a trial shows LZMA cannot shrink (compressed already: .gz, .jpg,
// .zip, ...) go into one block stored with the Copy coder, since LZMA2's deepest search
// gains next to nothing on them at a few MB/s; every other file goes into plain LZMA2
// blocks. A kind larger than two dictionaries is cut into
// blocks of about equal size at file boundaries (a file is never cut): each block is
// independent, so the builder compresses them on separate cores and the self-extractor
// can decode them so. The grouping depends only on the tree, never on --jobs, so the
// bytes stay the same.
#pragma once

#include <stdint.h>

#include <vector>

#include "make_sfx/folder_walk.h"

// The default dictionary: liblzma's strongest preset's, which 7-Zip's -mx9 takes too.
const uint32_t SOLID_DICTIONARY = uint32_t(64) << 20;

enum BlockKind { BLOCK_LZMA2, BLOCK_X86, BLOCK_STORED };

struct BlockPlan {
  std::vector<const FolderItem*> files;  // in archive order, none empty
  uint64_t bytes;
  BlockKind kind;                        // BLOCK_X86: LZMA2 behind the BCJ filter
  uint32_t dictionary;                   // no larger than the block; 0 when stored
};

// `items`: the listing, sorted; `dictionary`: the most a block's may be.
std::vector<BlockPlan> plan_blocks(const std::vector<FolderItem>& items, uint32_t dictionary);
