#include "make_sfx/sevenz_blocks.h"

#include <lzma.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>

#include "make_sfx/bytes.h"
#include "make_sfx/system.h"

namespace {

const size_t PE_LOOK = 512;  // the DOS header and, in every linker's layout, the PE header
const uint32_t PE_OFFSET_AT = 0x3C;
const uint16_t MACHINE_I386 = 0x14C;
const uint16_t MACHINE_AMD64 = 0x8664;  // x86-64 calls are the same E8 rel32
const uint64_t SMALLEST_TRIAL = 1024;  // smaller files gain nothing from the filter
                                       // nor lose time to LZMA
// The filter is tried on a program's first bytes, both ways at a fast preset, and kept
// where it saves at least 2%: on the 32-bit Wine DLLs it saved nothing file by file and
// cost 2% in a solid block, on the mingw-w64 runtime DLLs it saved 10%.
const size_t TRIAL_BYTES = size_t(512) << 10;
const uint32_t TRIAL_PRESET = 1;
const uint64_t TRIAL_GAIN_PERCENT = 2;

// Files compressed already are found by two smaller samples, the first 64 KiB and the
// last 16 KiB (where a ZIP, JAR or wheel keeps its directory of names, which LZMA shrinks
// by several percent of the file). For each, its byte frequencies first (text and
// programs use few byte values often, so they are passed on at once), then, when they are
// nearly even, LZMA at the fastest preset. Where both save under 1% the file is stored:
// on such .gz, .png and .jpg files of 64 KiB and more LZMA2 at level 9 gained 0.03%, in a
// solid block, at about 1.5 MB/s of CPU (level 1 only a sixth faster). Smaller ones stay
// in the LZMA2 blocks: compressed files of one kind share their first bytes (a solid
// block shrank 206 of Debian's small changelog .gz files by 11%), which no trial of one
// file sees.
const size_t STORE_TRIAL_BYTES = size_t(64) << 10;
const size_t STORE_TAIL_BYTES = size_t(16) << 10;
const double EVEN_BITS = 7.5;  // of 8: below this a sample's byte frequencies are uneven
const uint32_t STORE_TRIAL_PRESET = 0;
const uint64_t STORE_GAIN_PERMILLE = 10;

size_t trial_size(const uint8_t* sample, size_t n, uint32_t preset, bool x86) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, preset);
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &o},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(n + n / 2 + 1024);
  size_t made = 0;
  if (lzma_raw_buffer_encode(x86 ? filters : filters + 1, nullptr, sample, n, out.data(), &made,
                             out.size()) != LZMA_OK)
    return SIZE_MAX;
  return made;
}

// The sample's order-0 entropy in bits a byte.
double byte_entropy(const uint8_t* sample, size_t n) {
  uint64_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[sample[i]];
  double bits = 0;
  for (uint64_t c : counts)
    if (c) bits -= double(c) / double(n) * std::log2(double(c) / double(n));
  return bits;
}

bool incompressible(const uint8_t* sample, size_t n) {
  if (byte_entropy(sample, n) < EVEN_BITS) return false;
  return trial_size(sample, n, STORE_TRIAL_PRESET, false) * 1000 >=
         n * (1000 - STORE_GAIN_PERMILLE);
}

// `sample`: the file's first bytes.
bool worth_storing(int fd, const FolderItem& item, const Bytes& sample) {
  if (item.size < STORE_TRIAL_BYTES || sample.size() < STORE_TRIAL_BYTES ||
      !incompressible(sample.data(), STORE_TRIAL_BYTES))
    return false;
  uint8_t tail[STORE_TAIL_BYTES];
  long long got = sys_pread(fd, tail, sizeof tail, item.size - sizeof tail);
  return got == static_cast<long long>(sizeof tail) && incompressible(tail, sizeof tail);
}

// A PE file for x86 or x86-64, by its headers.
bool is_x86_program(const Bytes& sample) {
  if (sample.size() < PE_LOOK || sample[0] != 'M' || sample[1] != 'Z') return false;
  uint32_t pe = get32(sample, PE_OFFSET_AT);
  return has_bytes(sample, pe, 6) && get32(sample, pe) == 0x00004550 &&
         (get16(sample, pe + 4) == MACHINE_I386 || get16(sample, pe + 4) == MACHINE_AMD64);
}

bool x86_filter_helps(const Bytes& sample) {
  uint64_t with = trial_size(sample.data(), sample.size(), TRIAL_PRESET, true);
  uint64_t without = trial_size(sample.data(), sample.size(), TRIAL_PRESET, false);
  return with * 100 <= without * (100 - TRIAL_GAIN_PERCENT);
}

// Which kind of block a file goes into, by trials on samples of it.
BlockKind kind_of(const FolderItem& item) {
  if (item.size < SMALLEST_TRIAL) return BLOCK_LZMA2;
  int fd = sys_open_read(item.path.c_str());
  if (fd < 0) return BLOCK_LZMA2;  // the block's job reports it
  Bytes sample(size_t(std::min<uint64_t>(item.size, TRIAL_BYTES)));
  long long got = sys_pread(fd, sample.data(), sample.size(), 0);
  sample.resize(got < 0 ? 0 : size_t(got));
  BlockKind kind = BLOCK_LZMA2;
  if (sample.size() < SMALLEST_TRIAL)
    kind = BLOCK_LZMA2;
  else if (worth_storing(fd, item, sample))
    kind = BLOCK_STORED;
  else if (is_x86_program(sample) && x86_filter_helps(sample))
    kind = BLOCK_X86;
  sys_close(fd);
  return kind;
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

// Stored files take one block: Copy needs no dictionary, and copying is no work to share.
void cut_kind(const std::vector<const FolderItem*>& files, BlockKind kind, uint32_t dictionary,
              std::vector<BlockPlan>& blocks) {
  uint64_t total = 0;
  for (const FolderItem* f : files) total += f->size;
  if (total == 0) return;
  uint64_t twice = uint64_t(dictionary) * 2;
  uint64_t count = kind == BLOCK_STORED ? 1 : (total + twice - 1) / twice;
  uint64_t target = (total + count - 1) / count;
  BlockPlan block{{}, 0, kind, 0};
  for (const FolderItem* f : files) {
    block.files.push_back(f);
    block.bytes += f->size;
    if (block.bytes >= target) {
      blocks.push_back(block);
      block = BlockPlan{{}, 0, kind, 0};
    }
  }
  if (!block.files.empty()) blocks.push_back(block);
}

}  // namespace

std::vector<BlockPlan> plan_blocks(const std::vector<FolderItem>& items, uint32_t dictionary) {
  std::vector<const FolderItem*> kinds[3];  // by BlockKind
  for (const FolderItem& item : items)
    if (!item.folder && item.size != 0) kinds[kind_of(item)].push_back(&item);
  std::vector<BlockPlan> blocks;
  for (BlockKind kind : {BLOCK_X86, BLOCK_LZMA2, BLOCK_STORED})
    cut_kind(kinds[kind], kind, dictionary, blocks);
  for (BlockPlan& b : blocks)
    if (b.kind != BLOCK_STORED) b.dictionary = dictionary_for(b.bytes, dictionary);
  return blocks;
}
