// Fuzz target for the inflater. The first byte chooses the mode:
//   - below 0x80, free running: the rest is a raw DEFLATE stream. It is inflated in
//     memory_mode by the fast path with a machine word, by the fast path with a 32-bit
//     word (as the 32-bit stub decodes) and by the plain loop alone, which must agree on
//     the result and the bytes; no fast path may take more input than the plain loop; and
//     when zlib decodes the stream, ours must give zlib's bytes.
//   - 0x80 and above, differential: the rest is compressed by zlib at the level and
//     strategy the byte names, and inflating that with either word must give the rest
//     back exactly.
// Either way the CRC-32 of the input and of the bytes decoded, from a start register the
// input chooses, must be the same by the tables alone, by the carry-less-multiply method
// (where the processor has it) and by zlib.
// The output buffer is sized for the worst case, so its bound in memory_mode is never
// reached: at most 129 bytes per input bit (a 258-byte match coded in one literal/length
// bit and one distance bit), and the inflater never consumes a bit past its input.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/inflate_internal.h"
#include "codecs/inflate_loop.h"
#include "extract/reader.h"
#include "extract/sink.h"

namespace {

const size_t MAX_OUTPUT_PER_BYTE = 8 * 129;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "inflate fuzz: %s\n", what);
  abort();
}

struct Run {
  int result;
  std::vector<uint8_t> output;
  size_t consumed;
};

Run inflate_ours(const uint8_t* data, size_t size, InflateLoop loop) {
  select_inflate_loop(loop);
  // Distances may reach beyond the stream's own output into what the window held before;
  // the same start makes the runs comparable.
  memset(inflate_window, 0, WINDOW_ALLOCATION);
  size_t room = size * MAX_OUTPUT_PER_BYTE + 1;
  uint8_t* out = static_cast<uint8_t*>(malloc(room));
  Run run;
  run.result = inflate_buffer(data, int32_t(size), out, uint32_t(room));
  if (sink.out_full) fail("output reached the worst-case bound");
  run.output.assign(out, sink.out_pos);
  run.consumed = size - size_t(reader.in_count);
  free(out);
  return run;
}

bool inflate_zlib(const uint8_t* data, size_t size, std::vector<uint8_t>* out, size_t* used) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  int status;
  uint8_t chunk[16384];
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK && out->size() < size * MAX_OUTPUT_PER_BYTE);
  *used = z.total_in;
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

void compare_crc(const uint8_t* data, size_t size, uint32_t start) {
  if (size == 0) return;  // zlib answers 0 for no buffer, whatever the start
  uint32_t expected = ~uint32_t(crc32(~start, data, uInt(size)));
  for (bool carryless : {false, true}) {
    if (carryless && !crc32_carryless_supported()) continue;
    crc_carryless = carryless;
    crc_running = start;
    crc32_update(data, uint32_t(size));
    if (crc_running != expected) fail(carryless ? "carry-less CRC-32 differs" : "table CRC-32 differs");
  }
}

// A start register taken from the input's first bytes.
uint32_t start_register(const uint8_t* data, size_t size) {
  uint32_t r = 0xFFFFFFFF;
  for (size_t i = 0; i < size && i < 4; ++i) r ^= uint32_t(data[i]) << (8 * i);
  return r;
}

void free_running(const uint8_t* data, size_t size) {
  Run plain = inflate_ours(data, size, PLAIN);
  compare_crc(plain.output.data(), plain.output.size(), start_register(data, size));
  for (InflateLoop loop : {FAST_WIDE, FAST_NARROW}) {
    Run fast = inflate_ours(data, size, loop);
    if (fast.result != plain.result) fail("fast path and plain loop differ in result");
    if (fast.output != plain.output) fail("fast path and plain loop differ in output");
    if (fast.consumed > plain.consumed) fail("fast path took more input than the plain loop");
  }
  std::vector<uint8_t> expected;
  size_t used = 0;
  if (inflate_zlib(data, size, &expected, &used)) {
    if (plain.result != INFLATE_OK || plain.output != expected) fail("zlib decodes, we do not");
    if (plain.consumed < used || plain.consumed > used + 2) fail("input taken differs from zlib's");
  }
}

void differential(uint8_t mode, const uint8_t* data, size_t size) {
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int level = mode % 10;
  int strategy = strategies[(mode / 10) % 5];
  int window_bits = 9 + (mode >> 4) % 7;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy) != Z_OK) abort();
  std::vector<uint8_t> packed(deflateBound(&z, uLong(size)) + 64);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = packed.data();
  z.avail_out = uInt(packed.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  packed.resize(z.total_out);
  deflateEnd(&z);
  for (InflateLoop loop : {FAST_WIDE, FAST_NARROW}) {
    Run run = inflate_ours(packed.data(), packed.size(), loop);
    if (run.result != INFLATE_OK) fail("zlib's stream refused");
    if (run.consumed != packed.size()) fail("zlib's stream not consumed to its last byte");
    if (run.output.size() != size || (size && memcmp(run.output.data(), data, size) != 0))
      fail("zlib's stream decoded to other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!inflate_window) {
    inflate_window = static_cast<uint8_t*>(calloc(1, WINDOW_ALLOCATION));
    crc32_build_table();
  }
  if (size == 0) return 0;
  compare_crc(data + 1, size - 1, start_register(data, size));
  if (data[0] < 0x80)
    free_running(data + 1, size - 1);
  else
    differential(data[0], data + 1, size - 1);
  return 0;
}
