// Fuzz target for the BCJ x86 and Delta decoders, against liblzma's x86 and delta filters
// on the same input: the same bytes out. The first byte: bit 0 picks Delta (else BCJ x86);
// the second gives Delta's distance minus 1, or BCJ's start offset in 256-byte steps; the
// third the size of the pieces ours is fed (0: all at once); the rest is the data.
// liblzma runs a filter only in front of LZMA2, so its input is wrapped in LZMA2's stored
// chunks, which it passes through unchanged.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/bcj_x86.h"
#include "codecs/delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

const size_t STORED_CHUNK = 1 << 16;  // LZMA2's largest stored chunk

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "filters fuzz: %s\n", what);
  abort();
}

// LZMA2 of stored chunks only: 1 (the first, resetting the dictionary) or 2, the size
// minus one big-endian, the bytes; 0 at the end.
Bytes stored_lzma2(const uint8_t* data, size_t size) {
  Bytes out;
  for (size_t at = 0; at < size; at += STORED_CHUNK) {
    size_t n = size - at < STORED_CHUNK ? size - at : STORED_CHUNK;
    out.push_back(at ? 2 : 1);
    out.push_back(uint8_t((n - 1) >> 8));
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), data + at, data + at + n);
  }
  out.push_back(0);
  return out;
}

Bytes liblzma(lzma_vli filter, void* options, const uint8_t* data, size_t size) {
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lz.dict_size = LZMA_DICT_SIZE_MIN;  // stored chunks need none: keep each run's setup small
  lzma_filter chain[3] = {{filter, options}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed = stored_lzma2(data, size), out(size);
  size_t in_pos = 0, out_pos = 0;
  if (lzma_raw_buffer_decode(chain, nullptr, packed.data(), &in_pos, packed.size(), out.data(),
                             &out_pos, out.size()) != LZMA_OK ||
      out_pos != size)
    fail("liblzma refused its own stored chunks");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 4) return 0;  // no data: liblzma wants room for at least one byte
  bool delta = input[0] & 1;
  uint8_t parameter = input[1];
  size_t piece = input[2];
  const uint8_t* data = input + 3;
  size -= 3;
  Bytes ours(data, data + size), expected;
  if (!piece) piece = size ? size : 1;
  if (delta) {
    DeltaState s;
    if (!delta_start(&s, &parameter, 1)) fail("Delta refused one property byte");
    for (size_t at = 0; at < size; at += piece)
      delta_decode(&s, ours.data() + at, uint32_t(size - at < piece ? size - at : piece));
    lzma_options_delta options = {LZMA_DELTA_TYPE_BYTE, uint32_t(parameter) + 1};
    expected = liblzma(LZMA_FILTER_DELTA, &options, data, size);
  } else {
    BcjX86State s;
    uint32_t start = uint32_t(parameter) << 8;
    bcj_x86_start(&s, start);
    for (size_t done = 0, given = 0; given < size;) {
      given = given + piece < size ? given + piece : size;
      done += bcj_x86_decode(&s, ours.data() + done, uint32_t(given - done));
      if (given - done > BCJ_X86_LOOKAHEAD) fail("BCJ left more than 4 bytes behind");
    }
    lzma_options_bcj options = {start};
    expected = liblzma(LZMA_FILTER_X86, &options, data, size);
  }
  if (ours != expected) fail("not the bytes liblzma made");
  return 0;
}
