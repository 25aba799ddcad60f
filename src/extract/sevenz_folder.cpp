// 7z folders: the record of a folder's coders and bind pairs, checked as a graph, and its
// decoding. A folder decodes as one chain from a pack stream: an optional decryption, one
// decoder (Copy, LZMA, LZMA2, Deflate), then filters that work on the decoder's output;
// each is a small adapter over a codec of the floor below. The main header's folders
// stream their output through the sink to the files (sevenz_output.cpp); an encoded
// header's folder is decoded into memory.
#include "base/bytes.h"
#include "base/app_state.h"
#include "base/config_block.h"
#include "base/utf8.h"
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
  PASSWORD_UNITS = PASSWORD_WORK_SIZE / 2,
};

// A chain of one folder: from a pack stream through an optional decryption and an optional
// decoder to an optional filter. BCJ2 is a filter too: its first input is a chain of its
// own, its other three are decoded into memory first.
struct Chain {
  uint8_t filter;   // the filtering coder, or NONE
  uint8_t decoder;  // the decoding coder, or NONE: the bytes as they come
  uint8_t aes;      // the decrypting coder, or NONE
  uint8_t pack;     // the folder's pack stream it reads
};

bool is_decoder(uint32_t method) {
  return method == SZ_COPY || method == SZ_LZMA || method == SZ_LZMA2 || method == SZ_DEFLATE;
}

uint32_t filter_inputs(uint32_t method) {
  if (method == SZ_BCJ2) return 4;
  return method == SZ_BCJ || method == SZ_BCJ_NEW || method == SZ_DELTA ? 1 : 0;
}

// The chain that ends in `source` (a coder's output or a pack stream as it is), in the
// order filter, decoder, decryption (each at most once); false when the coders are not
// one the stub decodes.
bool find_chain(const SzPlan& plan, uint8_t source, bool filter_allowed, Chain* chain) {
  chain->filter = chain->decoder = chain->aes = NONE;
  for (int stage = filter_allowed ? 0 : 1; !(source & SZ_PACKED); ++stage) {
    const SzCoder& coder = plan.coders[source];
    uint32_t method = coder.method;
    if (stage == 0 && filter_inputs(method) && coder.num_in == filter_inputs(method)) {
      chain->filter = source;
    } else if (stage <= 1 && is_decoder(method) && coder.num_in == 1) {
      chain->decoder = source;
      stage = 1;
    } else if (stage <= 2 && method == SZ_AES && coder.num_in == 1) {
      chain->aes = source;
      stage = 2;
    } else {
      return false;
    }
    source = plan.in_source[coder.first_in];
  }
  chain->pack = source & ~SZ_PACKED;
  return true;
}

// BCJ2's inputs after its first: each a pack stream as it is or a chain without a filter.
bool find_side(const SzPlan& plan, uint8_t bcj2, int input, Chain* side) {
  return find_chain(plan, plan.in_source[plan.coders[bcj2].first_in + input], false, side);
}

bool is_supported(const SzPlan& plan, Chain* chain) {
  if (plan.too_big || !find_chain(plan, plan.out_coder, true, chain)) return false;
  if (chain->filter == NONE || plan.coders[chain->filter].method != SZ_BCJ2) return true;
  Chain side;
  for (int i = 1; i < BCJ2_INPUTS; ++i)
    if (!find_side(plan, chain->filter, i, &side)) return false;
  return find_side(plan, chain->filter, 0, chain);  // the main input is streamed
}

void read_plan(uint32_t index, SzPlan* plan, Chain* chain) {
  const uint8_t* at = sz.p;
  sz_read_plan(sz.folders[index].record, plan);
  sz.p = at;
  if (!is_supported(*plan, chain)) fail_as(EXIT_UNSUPPORTED, message_text(MSG_BAD_METHOD));
}

[[noreturn]] void fail_password() {
  bool none = app.password == nullptr || app.password[0] == '\0';
  fail_as(EXIT_BAD_PASSWORD, message_text(none ? MSG_NO_PASSWORD : MSG_WRONG_PASSWORD));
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

uint64_t pack_offset(uint32_t folder, const Chain& chain) {
  return sz.pack_pos[sz.folders[folder].first_pack + chain.pack];
}

uint64_t pack_size(uint32_t folder, const Chain& chain) {
  return sz.pack_size[sz.folders[folder].first_pack + chain.pack];
}

// What the decoder reads: the pack stream, or what its decryption makes of it.
uint64_t decoder_input_size(uint32_t folder, const Chain& chain) {
  return chain.aes == NONE ? pack_size(folder, chain) : coder_size(folder, chain.aes);
}

// What the chain's decoder puts out (the filter's input).
uint64_t decoded_size(uint32_t folder, const Chain& chain) {
  return chain.decoder == NONE ? decoder_input_size(folder, chain)
                               : coder_size(folder, chain.decoder);
}

// The password's key for the chain's decryption; the reader then decrypts what it reads.
void start_aes(const SzPlan& plan, uint32_t folder, const Chain& chain) {
  if (chain.aes == NONE) return;
  app.password_required = true;  // the next run asks for it, as after an encrypted ZIP entry
  WCHAR password[PASSWORD_UNITS];
  if (!app.password || !utf8_to_wide(app.password, password, PASSWORD_UNITS)) fail_password();
  const SzCoder& coder = plan.coders[chain.aes];
  int result = sevenz_aes_start(&sz.aes, coder.props, coder.props_size, password);
  if (result == SEVENZ_AES_NO_CNG) fail_as(EXIT_UNSUPPORTED, message_text(MSG_NO_CNG));
  uint64_t size = coder_size(folder, chain.aes);
  if (result != SEVENZ_AES_OK || pack_size(folder, chain) % SEVENZ_AES_BLOCK ||
      size > pack_size(folder, chain))
    fail_damaged();
  sz.aes_left = size;
  sz.aes_active = true;
}

// Runs the decoder between the reader and the sink (either may be memory). Data that does
// not decode behind a decryption means the password is wrong.
void run_decoder(const SzPlan& plan, const Chain& chain, uint64_t size) {
  int result = UNLZMA_BAD_DATA;
  const SzCoder* coder = chain.decoder == NONE ? nullptr : &plan.coders[chain.decoder];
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
  sevenz_aes_end(&sz.aes);
  bool encrypted = sz.aes_active;
  sz.aes_active = false;
  if (result == UNLZMA_NO_MEMORY) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
  if (result != UNLZMA_OK) {
    if (encrypted) fail_password();
    fail_damaged();
  }
}

// The filter's state for a stream of `size` bytes.
void start_filter(const SzCoder& coder, uint64_t size) {
  sz.filter = coder.method == SZ_BCJ_NEW ? SZ_BCJ : coder.method;
  if (sz.filter == SZ_BCJ) {
    if (coder.props_size != 0 && coder.props_size != 4) fail_damaged();
    bcj_x86_start(&sz.bcj, coder.props_size ? get32(coder.props) : 0);
  } else if (sz.filter == SZ_DELTA) {
    if (!delta_start(&sz.delta, coder.props, coder.props_size)) fail_damaged();
  } else {
    bcj2_start(&sz.bcj2, size);
  }
}

// The chain's whole output in memory, `size` bytes, its filter applied (never BCJ2).
uint8_t* decode_chain(uint32_t folder, const SzPlan& plan, const Chain& chain, uint64_t size) {
  uint64_t packed_size = pack_size(folder, chain), input_size = decoder_input_size(folder, chain);
  if (size > SZ_MEMORY_LIMIT || packed_size > SZ_MEMORY_LIMIT) fail_damaged();
  uint8_t* packed = static_cast<uint8_t*>(sz_alloc(packed_size + 1, 1));
  uint8_t* out = static_cast<uint8_t*>(sz_alloc(size + 1, 1));
  start_aes(plan, folder, chain);
  sz_load(pack_offset(folder, chain), packed_size, packed);
  const SzCoder* decoder = chain.decoder == NONE ? nullptr : &plan.coders[chain.decoder];
  if (!decoder || decoder->method == SZ_COPY) {
    sevenz_aes_end(&sz.aes);
    sz.aes_active = false;
    if (input_size != size) fail_damaged();
    byte_copy(out, packed, uint32_t(size));
  } else {
    reader.in_pos = packed;
    reader.in_count = int32_t(input_size);
    sink.out_pos = out;
    sink.out_end = out + size;
    sink.out_count = 0;
    memory_mode = true;
    run_decoder(plan, chain, size);
    memory_mode = false;
    if (sink.out_full || sink.out_pos != out + size) fail_damaged();
  }
  if (chain.filter != NONE) {
    start_filter(plan.coders[chain.filter], size);
    // Never BCJ2 here: its chains end below it (is_supported).
    if (sz.filter == SZ_BCJ)
      bcj_x86_decode(&sz.bcj, out, uint32_t(size));
    else
      delta_decode(&sz.delta, out, uint32_t(size));
    sz.filter = SZ_COPY;
  }
  return out;
}

// BCJ2's call, jump and range streams, decoded into memory.
void prepare_bcj2(uint32_t folder, const SzPlan& plan) {
  for (int i = 1; i < BCJ2_INPUTS; ++i) {
    Chain side;
    find_side(plan, plan.out_coder, i, &side);
    uint64_t size = decoded_size(folder, side);
    const uint8_t* data = decode_chain(folder, plan, side, size);
    sz.bcj2.in[i] = data;
    sz.bcj2.in_end[i] = data + size;
  }
  sz.bcj2_out = static_cast<uint8_t*>(sz_alloc(IO_BUFFER_SIZE, 1));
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
  return sz.unpack_sizes[f.first_size + f.out_coder];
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

uint32_t sz_decrypt(uint8_t* data, uint32_t n) {
  if (n % SEVENZ_AES_BLOCK || !sevenz_aes_decrypt(&sz.aes, data, n)) fail_damaged();
  if (n > sz.aes_left) n = uint32_t(sz.aes_left);
  sz.aes_left -= n;
  return n;
}

uint8_t* sz_decode_to_memory(uint32_t folder) {
  SzPlan plan;
  Chain chain;
  read_plan(folder, &plan, &chain);
  uint64_t size = sz_folder_size(folder);
  uint8_t* out = decode_chain(folder, plan, chain, size);
  const SzDigest& digest = sz.folder_digest[folder];
  crc_running = 0xFFFFFFFF;
  crc32_update(out, uint32_t(size));
  if (digest.defined && ~crc_running != digest.crc) fail_damaged();
  return out;
}

void sz_decode_folder(uint32_t folder) {
  SzPlan plan;
  Chain chain;
  read_plan(folder, &plan, &chain);  // for BCJ2: the chain of its main input
  uint64_t size = sz_folder_size(folder);
  uint32_t mark = sz.num_blocks;
  sz.filter = SZ_COPY;
  if (plan.coders[plan.out_coder].method == SZ_BCJ2) {
    start_filter(plan.coders[plan.out_coder], size);
    prepare_bcj2(folder, plan);
  } else if (chain.filter != NONE) {
    start_filter(plan.coders[chain.filter], size);
  }
  start_aes(plan, folder, chain);
  seek_archive(pack_offset(folder, chain));
  ext.data_left = pack_size(folder, chain);
  reader.in_count = 0;
  sink.out_pos = sink.out_buffer;
  sink.out_count = 0;
  sz.streams_left = sz.folders[folder].streams;
  run_decoder(plan, chain, decoded_size(folder, chain));
  ext.bytes_done += uint32_t(sink.out_count);
  sink.out_count = 0;
  solid_output(true);
  sz_open_next();
  if (sz.file_open || sz.streams_left) fail_damaged();
  sz_free_from(mark);
}
