#include "make_sfx/sevenz_blocks.h"

#include <lzma.h>
#include <stdint.h>

#include <algorithm>

#include "make_sfx/bytes.h"
#include "make_sfx/system.h"

namespace {

const size_t PE_LOOK = 512;  // the DOS header and, in every linker's layout, the PE header
const uint32_t PE_OFFSET_AT = 0x3C;
const uint16_t MACHINE_I386 = 0x14C;
const uint16_t MACHINE_AMD64 = 0x8664;  // x86-64 calls are the same E8 rel32
const uint64_t SMALLEST_PROGRAM = 1024;  // smaller ones gain nothing from the filter
// The filter is tried on a program's first bytes, both ways at a fast preset, and kept
// where it saves at least 2%: on the 32-bit Wine DLLs it saved nothing file by file and
// cost 2% in a solid block, on the mingw-w64 runtime DLLs it saved 10%.
const size_t TRIAL_BYTES = size_t(512) << 10;
const uint32_t TRIAL_PRESET = 1;
const uint64_t TRIAL_GAIN_PERCENT = 2;

size_t trial_size(const Bytes& sample, bool x86) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, TRIAL_PRESET);
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &o},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(sample.size() + sample.size() / 2 + 1024);
  size_t made = 0;
  if (lzma_raw_buffer_encode(x86 ? filters : filters + 1, nullptr, sample.data(), sample.size(),
                             out.data(), &made, out.size()) != LZMA_OK)
    return SIZE_MAX;
  return made;
}

// A PE file for x86 or x86-64, by its headers, that the filter shrinks.
bool wants_x86_filter(const FolderItem& item) {
  if (item.size < SMALLEST_PROGRAM) return false;
  int fd = sys_open_read(item.path.c_str());
  if (fd < 0) return false;  // the block's job reports it
  Bytes sample(size_t(std::min<uint64_t>(item.size, TRIAL_BYTES)));
  long long got = sys_pread(fd, sample.data(), sample.size(), 0);
  sys_close(fd);
  if (got < static_cast<long long>(PE_LOOK) || sample[0] != 'M' || sample[1] != 'Z') return false;
  sample.resize(size_t(got));
  uint32_t pe = get32(sample, PE_OFFSET_AT);
  if (!has_bytes(sample, pe, 6) || get32(sample, pe) != 0x00004550 ||
      (get16(sample, pe + 4) != MACHINE_I386 && get16(sample, pe + 4) != MACHINE_AMD64))
    return false;
  uint64_t with = trial_size(sample, true), without = trial_size(sample, false);
  return with * 100 <= without * (100 - TRIAL_GAIN_PERCENT);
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
    (wants_x86_filter(item) ? programs : others).push_back(&item);
  }
  std::vector<BlockPlan> blocks;
  cut_kind(programs, true, dictionary, blocks);
  cut_kind(others, false, dictionary, blocks);
  for (BlockPlan& b : blocks) b.dictionary = dictionary_for(b.bytes, dictionary);
  return blocks;
}
