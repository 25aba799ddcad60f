// 7z folders: the record of a folder's coders and bind pairs, checked as a graph, and its
// decoding. A folder decodes as one chain from a pack stream: an optional decryption, one
// decoder (Copy, LZMA, LZMA2, Deflate), then filters that work on the decoder's output;
// each is a small adapter over a codec of the floor below. The main header's folders
// stream their output through the sink to the files (sevenz_output.cpp); an encoded
// header's folder is decoded into memory.
#include "base/bytes.h"
#include "base/config_block.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/sevenz.h"
#include "extract/sevenz_state.h"
#include "extract/span.h"
#include "extract/zip_fields.h"

namespace {

enum {
  NONE = 0xFF,
  MAX_FILTERS = 2,
};

// A folder's chain, from its pack stream to its output.
struct Chain {
  uint8_t decoder;               // the decoding coder, or NONE: the pack stream as it is
  uint8_t pack;                  // the folder's pack stream it reads
  uint8_t num_filters;
  uint8_t filters[MAX_FILTERS];  // output side last
};

bool is_decoder(uint32_t method) {
  return method == SZ_COPY || method == SZ_LZMA || method == SZ_LZMA2 || method == SZ_DEFLATE;
}

// The filters the stub has (none yet: each comes with its codec).
bool is_filter(uint32_t) { return false; }

// The chain that ends in `coder`, or false when the folder is not one the stub decodes.
bool find_chain(const SzPlan& plan, Chain* chain) {
  uint8_t c = plan.out_coder;
  chain->num_filters = 0;
  chain->decoder = NONE;
  for (;;) {
    const SzCoder& coder = plan.coders[c];
    if (coder.num_in != 1) return false;
    if (is_filter(coder.method)) {
      if (chain->decoder != NONE || chain->num_filters == MAX_FILTERS) return false;
      chain->filters[chain->num_filters++] = c;
    } else if (is_decoder(coder.method) && chain->decoder == NONE) {
      chain->decoder = c;
    } else {
      return false;
    }
    uint8_t source = plan.in_source[coder.first_in];
    if (source & SZ_PACKED) {
      chain->pack = source & ~SZ_PACKED;
      return true;
    }
    c = source;
  }
}

void read_plan(uint32_t index, SzPlan* plan, Chain* chain) {
  const uint8_t* at = sz.p;
  sz_read_plan(sz.folders[index].record, plan);
  sz.p = at;
  if (plan->too_big || !find_chain(*plan, chain))
    fail_as(EXIT_UNSUPPORTED, message_text(MSG_BAD_METHOD));
}

// Positions the archive handle `offset` bytes into the archive (in a split set, on the
// volume that holds it).
void seek_archive(uint64_t offset) {
  if (span.split) {
    // Volume by volume: a 64-bit division would pull in the compiler's runtime routines.
    uint16_t volume = 1;
    for (; offset >= config_block.split_volume_size; ++volume) offset -= config_block.split_volume_size;
    request_disk(volume, true);
  } else {
    offset += config_block.archive_start;
  }
  if (offset > 0xFFFFFFFFull || !seek_to(archive_handle, uint32_t(offset))) fail_damaged();
}

uint64_t coder_size(uint32_t folder, uint8_t coder) {
  return sz.unpack_sizes[sz.folders[folder].first_size + coder];
}

// Runs the decoder between the reader and the sink (either may be memory).
void run_decoder(const SzCoder* coder, uint64_t size) {
  int result = UNLZMA_BAD_DATA;
  if (!coder || coder->method == SZ_COPY) {
    copy_stored_data();
    result = UNLZMA_OK;
  } else if (coder->method == SZ_LZMA) {
    if (coder->props_size == UNLZMA_PROPERTY_BYTES) result = unlzma_stream(coder->props, size, false);
  } else if (coder->method == SZ_LZMA2) {
    if (coder->props_size == 1) result = unlzma2_stream(coder->props[0], size);
  } else {
    result = inflate_stream();
  }
  if (result == UNLZMA_NO_MEMORY) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
  if (result != UNLZMA_OK) fail_damaged();
}

const SzCoder* decoder_of(const SzPlan& plan, const Chain& chain) {
  return chain.decoder == NONE ? nullptr : &plan.coders[chain.decoder];
}

uint64_t decoded_size(uint32_t folder, const Chain& chain) {
  if (chain.decoder == NONE) return sz.pack_size[sz.folders[folder].first_pack + chain.pack];
  return coder_size(folder, chain.decoder);
}

uint64_t pack_offset(uint32_t folder, const Chain& chain) {
  return sz.pack_pos[sz.folders[folder].first_pack + chain.pack];
}

uint64_t pack_size(uint32_t folder, const Chain& chain) {
  return sz.pack_size[sz.folders[folder].first_pack + chain.pack];
}

}  // namespace

void sz_read_plan(const uint8_t* record, SzPlan* plan) {
  sz.p = record;
  byte_fill(plan, 0, sizeof *plan);
  uint32_t num_coders = sz_count(SZ_FORMAT_MAX_CODERS), num_in = 0;
  if (num_coders == 0) fail_damaged();
  bool too_big = num_coders > SZ_MAX_CODERS;
  for (uint32_t i = 0; i < num_coders; ++i) {
    uint8_t flags = sz_byte();
    uint32_t id_size = flags & 0x0F, method = 0, ins = 1, props_size = 0;
    if (flags & 0xC0) fail_damaged();  // reserved, alternative methods
    for (uint32_t j = 0; j < id_size; ++j) method = method << 8 | sz_byte();
    if (id_size > 4) method = SZ_UNKNOWN;
    // Coders with several outputs do not occur in 7z archives: taken as broken.
    if (flags & 0x10) {
      ins = sz_count(SZ_FORMAT_MAX_CODERS);
      if (ins == 0 || sz_number() != 1) fail_damaged();
    }
    const uint8_t* props = sz.p;
    if (flags & 0x20) {
      props_size = sz_count(SZ_FORMAT_MAX_CODERS * 4);
      props = sz.p;
      while (sz.p < props + props_size) sz_byte();
    }
    if (num_in + ins > SZ_MAX_IN) too_big = true;
    if (!too_big) plan->coders[i] = SzCoder{method, props, props_size, uint8_t(ins), uint8_t(num_in)};
    num_in += ins;
    if (num_in > SZ_FORMAT_MAX_CODERS) fail_damaged();
  }
  if (num_in < num_coders) fail_damaged();
  // Bind pairs: each output but one feeds an input; nothing is bound twice. Then the
  // inputs the pack streams feed: every other one, once.
  enum { UNBOUND = 0xFF };
  uint8_t feeds[SZ_FORMAT_MAX_CODERS], output_used[SZ_FORMAT_MAX_CODERS];
  byte_fill(feeds, UNBOUND, sizeof feeds);
  byte_fill(output_used, 0, sizeof output_used);
  for (uint32_t i = 0; i + 1 < num_coders; ++i) {
    uint32_t in = sz_count(num_in - 1), out = sz_count(num_coders - 1);
    if (feeds[in] != UNBOUND || output_used[out]) fail_damaged();
    feeds[in] = uint8_t(out);
    output_used[out] = 1;
  }
  uint32_t num_packed = num_in - (num_coders - 1), in = 0;
  for (uint32_t k = 0; k < num_packed; ++k) {
    if (num_packed > 1)
      in = sz_count(num_in - 1);
    else
      while (feeds[in] != UNBOUND) ++in;
    if (feeds[in] != UNBOUND) fail_damaged();
    feeds[in] = uint8_t(SZ_PACKED | k);
  }
  uint32_t out = 0;
  while (output_used[out]) ++out;
  plan->num_coders = uint8_t(num_coders);
  plan->num_in = uint8_t(num_in);
  plan->num_packed = uint8_t(num_packed);
  plan->out_coder = uint8_t(out);
  plan->too_big = too_big;
  if (too_big) return;
  byte_copy(plan->in_source, feeds, num_in);
  // Every coder must be reached from the folder's output: one that is not lies on a cycle
  // (each output feeds one input at most, so the graph is a tree unless it loops).
  uint32_t reached = 1u << out;
  for (uint32_t round = 0; round < num_coders; ++round)
    for (uint32_t c = 0; c < num_coders; ++c)
      if (reached >> c & 1)
        for (uint32_t j = 0; j < plan->coders[c].num_in; ++j) {
          uint8_t source = feeds[plan->coders[c].first_in + j];
          if (!(source & SZ_PACKED)) reached |= 1u << source;
        }
  if (reached != (1u << num_coders) - 1) fail_damaged();
}

void sz_check_supported(uint32_t folder) {
  SzPlan plan;
  Chain chain;
  read_plan(folder, &plan, &chain);
}

uint64_t sz_folder_size(uint32_t folder) {
  const SzFolder& f = sz.folders[folder];
  const uint8_t* at = sz.p;
  SzPlan plan;
  sz_read_plan(f.record, &plan);
  sz.p = at;
  return sz.unpack_sizes[f.first_size + plan.out_coder];
}

void sz_load(uint64_t offset, uint64_t n, uint8_t* dest) {
  seek_archive(offset);
  ext.data_left = n;
  reader.in_count = 0;
  while (int got = refill_input()) {
    byte_copy(dest, reader.in_buffer, uint32_t(got));
    dest += got;
  }
}

uint8_t* sz_decode_to_memory(uint32_t folder) {
  SzPlan plan;
  Chain chain;
  read_plan(folder, &plan, &chain);
  uint64_t size = sz_folder_size(folder), packed_size = pack_size(folder, chain);
  if (chain.num_filters || size > SZ_MEMORY_LIMIT || packed_size > SZ_MEMORY_LIMIT ||
      size != decoded_size(folder, chain))
    fail_damaged();
  uint8_t* packed = static_cast<uint8_t*>(sz_alloc(packed_size + 1, 1));
  uint8_t* out = static_cast<uint8_t*>(sz_alloc(size + 1, 1));
  sz_load(pack_offset(folder, chain), packed_size, packed);
  const SzCoder* decoder = decoder_of(plan, chain);
  if (!decoder || decoder->method == SZ_COPY) {
    if (packed_size != size) fail_damaged();
    byte_copy(out, packed, uint32_t(size));
  } else {
    reader.in_pos = packed;
    reader.in_count = int32_t(packed_size);
    sink.out_pos = out;
    sink.out_end = out + size;
    sink.out_count = 0;
    memory_mode = true;
    run_decoder(decoder, size);
    memory_mode = false;
    if (sink.out_full || sink.out_pos != out + size) fail_damaged();
  }
  const SzFolder& f = sz.folders[folder];
  crc_running = 0xFFFFFFFF;
  crc32_update(out, uint32_t(size));
  if (f.crc_defined && ~crc_running != f.crc) fail_damaged();
  return out;
}

void sz_decode_folder(uint32_t folder) {
  SzPlan plan;
  Chain chain;
  read_plan(folder, &plan, &chain);
  seek_archive(pack_offset(folder, chain));
  ext.data_left = pack_size(folder, chain);
  reader.in_count = 0;
  sink.out_pos = sink.out_buffer;
  sink.out_count = 0;
  sz.streams_left = sz.folders[folder].streams;
  run_decoder(decoder_of(plan, chain), decoded_size(folder, chain));
  ext.bytes_done += uint32_t(sink.out_count);
  sink.out_count = 0;
  solid_output(true);
  sz_open_next();
  if (sz.file_open || sz.streams_left) fail_damaged();
}
