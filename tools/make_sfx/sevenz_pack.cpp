/*
 * Packs a planned folder into a 7z payload written through a CutOut. pack_folder_7z writes a
 * zeroed signature header, plans the blocks and gives each to a worker pool; each worker encodes
 * its files with liblzma into its own temporary spill file while holding a share of a memory
 * budget. The main thread then takes the blocks in plan order, waits for each, copies its spill to
 * the output (through AES when a password is set) and records it. Last come the header, compressed
 * with LZMA as its own block, the encoded header that points at it, and the signature header
 * patched over the zeros.
 */
#include "make_sfx/sevenz_pack.h"

#include <lzma.h>
#include <string.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "make_sfx/failure.h"
#include "make_sfx/progress.h"
#include "make_sfx/sevenz_aes.h"
#include "make_sfx/sevenz_blocks.h"
#include "make_sfx/sevenz_header.h"
#include "make_sfx/system.h"
#include "make_sfx/work_pool.h"

namespace {

const size_t CHUNK = size_t(1) << 20;  // read, compressed and copied at a time
// The encoders at work at once, in bytes: one at the full dictionary (674 MiB), or
// several smaller ones, with room left for the rest of the builder under 1 GB.
const uint64_t ENCODER_BUDGET = uint64_t(860) << 20;
const uint8_t COPY_METHOD[1] = {0x00};
const uint8_t LZMA2_METHOD[1] = {0x21};
const uint8_t BCJ_METHOD[4] = {0x03, 0x03, 0x01, 0x03};
const uint8_t LZMA_METHOD[3] = {0x03, 0x01, 0x01};
// Five bytes of LZMA1 properties: a properties byte followed by the dictionary size. This is the
// size decode_header in sevenz_input.cpp accepts.
const size_t LZMA_PROPERTIES_SIZE = 5;
const uint32_t NICE_LENGTH = 128;   // as in entry_compress.cpp: smaller on binaries and text

// Encoder memory reserved across all workers, guarded by lock; freed wakes waiters after each
// release.
struct Budget {
  std::mutex lock;
  std::condition_variable freed;
  uint64_t used = 0;
};

// A worker fills spill, packed, crcs and error, and the main thread reads them only after done is
// set.
struct BlockJob {
  BlockPlan plan;
  lzma_options_lzma options;
  int spill = -1;
  uint64_t packed = 0;
  std::vector<uint32_t> crcs;
  std::string error;
  std::atomic<bool> done{false};
};

struct Encoder {
  lzma_stream stream = LZMA_STREAM_INIT;
  Bytes out;
};

// pb = 0 drops position bits from the preset. The dictionary comes from the block's plan, not the
// preset.
lzma_options_lzma block_options(int level, uint32_t dictionary) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, uint32_t(level));
  o.dict_size = dictionary;
  o.pb = 0;
  // liblzma's own search depth: entry_compress.cpp's deeper one made the solid builds
  // six times slower than 7-Zip's on data that is compressed already.
  if (level >= 7) o.nice_len = NICE_LENGTH;
  return o;
}

// The filter chain of a block: the x86 filter first where it has one.
std::vector<lzma_filter> filters_of(BlockJob& job) {
  std::vector<lzma_filter> f;
  if (job.plan.kind == BLOCK_X86) f.push_back({LZMA_FILTER_X86, nullptr});
  f.push_back({LZMA_FILTER_LZMA2, &job.options});
  f.push_back({LZMA_VLI_UNKNOWN, nullptr});
  return f;
}

void reserve(Budget& b, uint64_t bytes) {
  std::unique_lock<std::mutex> hold(b.lock);
  // Waits until the new share fits or nothing is reserved. The second case lets one encoder larger
  // than the budget run, but alone: a 674 MiB reservation with 300 MiB in use waits for 0.
  b.freed.wait(hold, [&] { return b.used == 0 || b.used + bytes <= ENCODER_BUDGET; });
  b.used += bytes;
}

void release(Budget& b, uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(b.lock);
    b.used -= bytes;
  }
  // Every waiter is woken, since several smaller reservations may now fit.
  b.freed.notify_all();
}

// Appends `n` bytes to the block's spill file.
bool spill(BlockJob& job, const uint8_t* data, size_t n, const std::string& beside) {
  for (size_t at = 0; at < n;) {
    // Writes go at offset packed, so the spill file only grows at its end. Short writes are
    // looped, and a write of 0 or less fails the job.
    long long w = sys_pwrite(job.spill, data + at, n - at, uint64_t(job.packed));
    if (w <= 0) {
      job.error = "cannot write a temporary file next to " + beside + ": " + sys_error();
      return false;
    }
    at += size_t(w), job.packed += uint64_t(w);
  }
  return true;
}

// Runs the encoder over `n` bytes (`finish`: to its end), spilling what it gives; a
// stored block spills them as they are.
bool encode(BlockJob& job, Encoder& e, const uint8_t* data, size_t n, bool finish,
            const std::string& beside) {
  if (job.plan.kind == BLOCK_STORED) return spill(job, data, n, beside);
  e.stream.next_in = data;
  e.stream.avail_in = n;
  // Each pass spills up to CHUNK bytes of output. In RUN mode it returns once the input is taken
  // and the output had room left (nothing held back). In FINISH mode it returns only at
  // LZMA_STREAM_END.
  for (;;) {
    e.stream.next_out = e.out.data();
    e.stream.avail_out = e.out.size();
    lzma_ret r = lzma_code(&e.stream, finish ? LZMA_FINISH : LZMA_RUN);
    if (!spill(job, e.out.data(), e.out.size() - e.stream.avail_out, beside)) return false;
    if (r == LZMA_STREAM_END) return true;
    if (r != LZMA_OK) {
      job.error = "the compressor failed (out of memory?)";
      return false;
    }
    if (!finish && e.stream.avail_in == 0 && e.stream.avail_out != 0) return true;
  }
}

// Reads one file through the encoder; a file that changed size since it was listed is
// an error (the header's sizes come from the listing).
bool encode_file(BlockJob& job, Encoder& e, const FolderItem& item, Bytes& buffer,
                 const std::string& beside) {
  int fd = sys_open_read(item.path.c_str());
  if (fd < 0) {
    job.error = "cannot read " + item.path + ": " + sys_error();
    return false;
  }
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t at = 0;
  bool ok = true;
  for (;;) {
    // Reads by position from offset at. A read that would pass the listed size ends the loop
    // before its bytes are counted or encoded.
    long long got = sys_pread(fd, buffer.data(), buffer.size(), uint64_t(at));
    if (got < 0) {
      job.error = "cannot read " + item.path + ": " + sys_error();
      ok = false;
      break;
    }
    if (got == 0 || at + uint64_t(got) > item.size) break;
    crc = crc32_z(crc, buffer.data(), size_t(got));
    at += uint64_t(got);
    if (!(ok = encode(job, e, buffer.data(), size_t(got), false, beside))) break;
  }
  sys_close(fd);
  // A file that shrank leaves at short of the listed size; the header's sizes would then be wrong,
  // so the job fails.
  if (ok && at != item.size) {
    job.error = item.path + " changed while it was read; pack it again when it is still";
    ok = false;
  }
  job.crcs.push_back(uint32_t(crc));
  return ok;
}

void run_block(BlockJob& job, Budget& budget, const std::string& beside) {
  std::vector<lzma_filter> filters = filters_of(job);
  bool stored = job.plan.kind == BLOCK_STORED;
  // Stored blocks reserve nothing. The reservation is taken before the encoder is created and
  // given back only after lzma_end.
  uint64_t memory = stored ? 0 : lzma_raw_encoder_memusage(filters.data());
  reserve(budget, memory);
  Encoder e;
  e.out.resize(CHUNK);
  Bytes buffer(CHUNK);
  bool ok = stored || lzma_raw_encoder(&e.stream, filters.data()) == LZMA_OK;
  if (!ok) job.error = "the compressor cannot start (out of memory?)";
  for (size_t i = 0; ok && i < job.plan.files.size(); ++i)
    ok = encode_file(job, e, *job.plan.files[i], buffer, beside);
  // Flushes the encoder so the block's packed stream is complete in the spill file.
  if (ok) encode(job, e, nullptr, 0, true, beside);
  lzma_end(&e.stream);
  release(budget, memory);
}

struct Writer {
  CutOut& out;
  bool encrypt;
  SevenKey key;
  Bytes sealed;
};

// Copies a finished block from its spill file to the output, through the cipher.
uint64_t copy_block(Writer& w, BlockJob& job, SevenCoder& aes_coder) {
  SevenAes aes;
  if (w.encrypt) aes_coder = seven_aes_begin(aes, w.key);
  Bytes chunk(CHUNK);
  uint64_t written = 0;
  for (uint64_t at = 0; at < job.packed;) {
    size_t n = size_t(std::min<uint64_t>(chunk.size(), job.packed - at));
    long long got = sys_pread(job.spill, chunk.data(), n, uint64_t(at));
    if (got <= 0) refuse("cannot read back a temporary file: " + sys_error());
    at += uint64_t(got);
    const uint8_t* data = chunk.data();
    size_t length = size_t(got);
    if (w.encrypt) {
      w.sealed.clear();
      seven_aes_apply(aes, chunk.data(), length, w.sealed);
      data = w.sealed.data(), length = w.sealed.size();
    }
    cut_write(w.out, data, length);
    written += length;
  }
  if (w.encrypt) {
    w.sealed.clear();
    seven_aes_finish(aes, w.sealed);
    cut_write(w.out, w.sealed.data(), w.sealed.size());
    written += w.sealed.size();
  }
  return written;
}

// Coders follow the chain order of sevenz_header.h: LZMA2 reads the packed stream and BCJ comes
// after it. Every out size equals plan.bytes because BCJ does not change length.
SevenBlock block_record(const BlockJob& job) {
  SevenBlock b;
  if (job.plan.kind == BLOCK_STORED) {
    b.coders.push_back({Bytes(COPY_METHOD, COPY_METHOD + 1), {}});
  } else {
    lzma_filter lzma2 = {LZMA_FILTER_LZMA2, const_cast<lzma_options_lzma*>(&job.options)};
    uint8_t property = 0;
    // LZMA2's single property byte encodes the dictionary size.
    lzma_properties_encode(&lzma2, &property);
    b.coders.push_back({Bytes(LZMA2_METHOD, LZMA2_METHOD + 1), Bytes{property}});
  }
  if (job.plan.kind == BLOCK_X86)
    b.coders.push_back({Bytes(BCJ_METHOD, BCJ_METHOD + sizeof BCJ_METHOD), {}});
  b.out_sizes.assign(b.coders.size(), job.plan.bytes);
  b.pack_size = job.packed;
  for (const FolderItem* f : job.plan.files) b.file_sizes.push_back(f->size);
  b.file_crcs = job.crcs;
  return b;
}

// The header's own block: LZMA with no end marker (the size is in the record), then AES.
SevenBlock write_header(Writer& w, const Bytes& header) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, 9);
  // The dictionary is the header's size, kept between LZMA_DICT_SIZE_MIN and SOLID_DICTIONARY.
  o.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, uint32_t(std::min<size_t>(header.size(), SOLID_DICTIONARY)));
  o.ext_flags = 0;
  o.ext_size_low = o.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The output buffer is the header's size plus half of it plus 1024 bytes.
  Bytes packed(header.size() + header.size() / 2 + 1024);
  size_t in = 0, made = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, header.data(), header.size(), packed.data(), &made,
                             packed.size()) != LZMA_OK)
    refuse("the compressor failed on the archive's header");
  (void)in;
  packed.resize(made);
  SevenBlock b;
  lzma_filter plain = {LZMA_FILTER_LZMA1, &o};
  Bytes properties(LZMA_PROPERTIES_SIZE);
  // The 5-byte properties are encoded as plain LZMA1, the form the LZMA method ID carries.
  lzma_properties_encode(&plain, properties.data());
  b.coders.push_back({Bytes(LZMA_METHOD, LZMA_METHOD + sizeof LZMA_METHOD), properties});
  b.out_sizes.push_back(header.size());
  if (w.encrypt) {
    SevenAes aes;
    // The AES coder goes first so that it reads the packed stream. Its out size is the LZMA
    // output, and the pack size becomes the ciphertext's length.
    b.coders.insert(b.coders.begin(), seven_aes_begin(aes, w.key));
    b.out_sizes.insert(b.out_sizes.begin(), packed.size());
    Bytes sealed;
    seven_aes_apply(aes, packed.data(), packed.size(), sealed);
    seven_aes_finish(aes, sealed);
    packed.swap(sealed);
  }
  cut_write(w.out, packed.data(), packed.size());
  b.pack_size = packed.size();
  return b;
}

// Folders and empty files first, in name order (whoever unpacks in order meets a folder
// before what it holds), then the files in the blocks' order.
std::vector<SevenItem> item_list(const FolderPlan& plan, const std::vector<std::unique_ptr<BlockJob>>& jobs,
                                 const SevenSettings& s) {
  // A folder's name loses its last character (its trailing '/'). Folders and zero-size files are
  // marked empty. Times later than s.latest are clamped when clamp_times is set.
  auto item_of = [&](const FolderItem& f) {
    time_t modified = f.modified;
    if (s.clamp_times && modified > s.latest) modified = s.latest;
    std::string name = f.folder ? f.name.substr(0, f.name.size() - 1) : f.name;
    return SevenItem{name, f.folder, f.folder || f.size == 0, filetime_of(modified),
                     f.folder ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE};
  };
  std::vector<SevenItem> items;
  for (const FolderItem& f : plan.items)
    if (f.folder || f.size == 0) items.push_back(item_of(f));
  for (const auto& job : jobs)
    for (const FolderItem* f : job->plan.files) items.push_back(item_of(*f));
  return items;
}

// The preset's dictionary, capped at SOLID_DICTIONARY, is the largest any block is planned to use.
uint32_t largest_dictionary(int level) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, uint32_t(level));
  return std::min(o.dict_size, SOLID_DICTIONARY);
}

}  // namespace

PackResult pack_folder_7z(CutOut& out, const FolderPlan& plan, const SevenSettings& s) {
  Writer w{out, !s.password.empty(), {}, {}};
  if (w.encrypt) w.key = seven_key(s.password);
  // This placeholder is replaced by cut_patch at the end, once the encoded header's place and CRC
  // are known.
  Bytes zeros(SEVENZ_SIGNATURE_SIZE, 0);
  cut_write(out, zeros.data(), zeros.size());
  std::vector<std::unique_ptr<BlockJob>> jobs;
  for (BlockPlan& p : plan_blocks(plan.items, largest_dictionary(s.level))) {
    auto job = std::make_unique<BlockJob>();
    job->plan = p;
    job->options = block_options(s.level, p.dictionary);
    job->spill = anonymous_temp_file(s.spill_beside);
    jobs.push_back(std::move(job));
  }
  WorkPool pool;
  Budget budget;
  pool_start(pool, s.jobs);
  for (auto& job : jobs) {
    BlockJob* j = job.get();
    const std::string* beside = &s.spill_beside;
    Budget* b = &budget;
    // The task captures pointers to the job, the budget and the settings, all of which outlive
    // pool_stop below.
    pool_submit(pool, [j, b, beside] {
      run_block(*j, *b, *beside);
      j->done = true;
    });
  }
  std::vector<SevenBlock> blocks;
  PackResult result{0, 0, false};
  // Blocks are copied in plan order, so their packed streams follow the signature header in the
  // order seven_header expects. Later workers keep encoding while earlier blocks are being copied.
  for (auto& job : jobs) {
    pool_wait(pool, [&] { return job->done.load(); });
    if (!job->error.empty()) refuse(job->error);
    SevenCoder aes;
    uint64_t written = copy_block(w, *job, aes);
    sys_close(job->spill);
    blocks.push_back(block_record(*job));
    // With AES first, its out stream is the LZMA2 packed size and the block's pack size is the
    // ciphertext actually written.
    if (w.encrypt) {
      blocks.back().coders.insert(blocks.back().coders.begin(), aes);
      blocks.back().out_sizes.insert(blocks.back().out_sizes.begin(), job->packed);
      blocks.back().pack_size = written;
    }
    result.total_uncompressed += job->plan.bytes;
    if (s.progress) progress_add(*s.progress, job->plan.bytes);
  }
  pool_stop(pool);
  std::vector<SevenItem> items = item_list(plan, jobs, s);
  result.entries = items.size();
  Bytes header = seven_header(blocks, items);
  // written includes the 32 zero bytes, so this offset counts from the end of the signature
  // header, as 7z offsets do.
  uint64_t header_at = out.written - SEVENZ_SIGNATURE_SIZE;
  SevenBlock header_block = write_header(w, header);
  Bytes encoded = seven_encoded_header(header_block, header_at,
                                       uint32_t(crc32_z(0, header.data(), header.size())));
  // The encoded header follows the header's packed block directly.
  uint64_t encoded_at = out.written - SEVENZ_SIGNATURE_SIZE;
  cut_write(out, encoded.data(), encoded.size());
  cut_patch(out, 0, seven_signature(encoded_at, encoded.size(),
                                    uint32_t(crc32_z(0, encoded.data(), encoded.size()))));
  return result;
}
