#include "make_sfx/sevenz_blocks.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <algorithm>

#include "make_sfx/bytes.h"

namespace {

const size_t PE_LOOK = 512;  // the DOS header and, in every linker's layout, the PE header
const uint32_t PE_OFFSET_AT = 0x3C;
const uint16_t MACHINE_I386 = 0x14C;
const uint64_t SMALLEST_PROGRAM = 1024;  // smaller ones gain nothing from the filter

// A PE file for 32-bit x86, by its headers.
bool is_x86_program(const FolderItem& item) {
  if (item.size < SMALLEST_PROGRAM) return false;
  int fd = open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // the block's job reports it
  Bytes head(PE_LOOK);
  ssize_t got = pread(fd, head.data(), head.size(), 0);
  close(fd);
  if (got < 64 || head[0] != 'M' || head[1] != 'Z') return false;
  head.resize(size_t(got));
  uint32_t pe = get32(head, PE_OFFSET_AT);
  return has_bytes(head, pe, 6) && get32(head, pe) == 0x00004550 &&
         get16(head, pe + 4) == MACHINE_I386;
}

// The dictionary a block of `bytes` needs: no larger than the block (the decoder
// reserves what the header names), in the steps LZMA2's property byte can name.
uint32_t dictionary_for(uint64_t bytes, uint32_t most) {
  for (int n = 12; n < 32; ++n) {
    uint64_t power = uint64_t(1) << n, half_more = uint64_t(3) << (n - 1);
    uint64_t fits = power >= bytes ? power : half_more >= bytes ? half_more : 0;
    if (fits) return uint32_t(std::min<uint64_t>(fits, most));
  }
  return most;
}

void cut_kind(const std::vector<const FolderItem*>& files, bool x86, uint32_t dictionary,
              std::vector<BlockPlan>& blocks) {
  uint64_t total = 0;
  for (const FolderItem* f : files) total += f->size;
  if (total == 0) return;
  uint64_t twice = uint64_t(dictionary) * 2;
  uint64_t count = (total + twice - 1) / twice;
  uint64_t target = (total + count - 1) / count;
  BlockPlan block{{}, 0, x86, 0};
  for (const FolderItem* f : files) {
    block.files.push_back(f);
    block.bytes += f->size;
    if (block.bytes >= target) {
      blocks.push_back(block);
      block = BlockPlan{{}, 0, x86, 0};
    }
  }
  if (!block.files.empty()) blocks.push_back(block);
}

}  // namespace

std::vector<BlockPlan> plan_blocks(const std::vector<FolderItem>& items, uint32_t dictionary) {
  std::vector<const FolderItem*> programs, others;
  for (const FolderItem& item : items) {
    if (item.folder || item.size == 0) continue;
    (is_x86_program(item) ? programs : others).push_back(&item);
  }
  std::vector<BlockPlan> blocks;
  cut_kind(programs, true, dictionary, blocks);
  cut_kind(others, false, dictionary, blocks);
  for (BlockPlan& b : blocks) b.dictionary = dictionary_for(b.bytes, dictionary);
  return blocks;
}
