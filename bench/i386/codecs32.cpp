// The codecs as the 32-bit stub compiles them (i686, -Os), against zlib and liblzma
// built for i686 (Debian's i386 libraries), on the same data in one process: the rows
// of the 32-bit word for LZMA, and a second look at inflate's. Built and run by
// bench/codecs32.py, under qemu-i386 where the machine runs no 32-bit code.
//
// Usage: codecs32 inflate|lzma PLAIN PACKED ROUNDS. PACKED is raw deflate, or for lzma
// the five property bytes and raw LZMA1 with the end marker. Prints one line: MB/s of
// output for ours and the peer, each the best of ROUNDS interleaved runs (thread CPU
// time), and their ratio.
#include <lzma.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "codecs/stream_io.h"
#include "platform/platform.h"

// The stream interface and the allocator in their simplest form: memory_mode only.
InputReader reader;
OutputSink sink;
bool memory_mode;
int next_byte(uint16_t* cell) {
  if (reader.in_count == 0) return 0;
  *cell = *reader.in_pos++;
  --reader.in_count;
  return 8;
}
void sink_flush() { sink.out_count = 0; }
HLOCAL LocalAlloc(UINT flags, size_t n) { return flags ? calloc(1, n) : malloc(n); }
HLOCAL LocalFree(HLOCAL block) {
  free(block);
  return nullptr;
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool inflate_ours(const Bytes& packed, Bytes& out, size_t size) {
  int result = inflate_buffer(packed.data(), int32_t(packed.size()), out.data(), uint32_t(out.size()));
  return result == INFLATE_OK && size_t(sink.out_pos - out.data()) == size;
}

bool inflate_zlib(const Bytes& packed, Bytes& out, size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = uInt(packed.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

bool lzma_ours(const Bytes& packed, Bytes& out, size_t size) {
  reader.in_pos = packed.data() + UNLZMA_PROPERTY_BYTES;
  reader.in_count = int32_t(packed.size() - UNLZMA_PROPERTY_BYTES);
  sink.out_pos = out.data();
  sink.out_count = 0;
  sink.out_end = out.data() + size;
  memory_mode = true;
  int result = unlzma_stream(packed.data(), size, true);
  memory_mode = false;
  return result == UNLZMA_OK && size_t(sink.out_pos - out.data()) == size;
}

bool lzma_liblzma(const Bytes& packed, Bytes& out, size_t size) {
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(chain, nullptr, packed.data(), UNLZMA_PROPERTY_BYTES) != LZMA_OK) return false;
  lzma_stream z = LZMA_STREAM_INIT;
  bool ok = lzma_raw_decoder(&z, chain) == LZMA_OK;
  z.next_in = packed.data() + UNLZMA_PROPERTY_BYTES;
  z.avail_in = packed.size() - UNLZMA_PROPERTY_BYTES;
  z.next_out = out.data();
  z.avail_out = out.size();
  ok = ok && lzma_code(&z, LZMA_FINISH) == LZMA_STREAM_END && z.total_out == size;
  lzma_end(&z);
  free(chain[0].options);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: codecs32 inflate|lzma PLAIN PACKED ROUNDS\n");
    return 2;
  }
  std::string codec = argv[1];
  Bytes plain = read_file(argv[2]), packed = read_file(argv[3]);
  int rounds = atoi(argv[4]);
  bool lzma = codec == "lzma";
  bool (*ours)(const Bytes&, Bytes&, size_t) = lzma ? lzma_ours : inflate_ours;
  bool (*peer)(const Bytes&, Bytes&, size_t) = lzma ? lzma_liblzma : inflate_zlib;
  inflate_window = static_cast<uint8_t*>(calloc(1, WINDOW_ALLOCATION));
  Bytes out(plain.size() + 65536);
  double best[2] = {1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    for (int which = 0; which < 2; ++which) {
      double start = cpu_seconds();
      bool ok = (which == 0 ? ours : peer)(packed, out, plain.size());
      double t = cpu_seconds() - start;
      if (!ok || memcmp(out.data(), plain.data(), plain.size()) != 0) {
        fprintf(stderr, "%s: %s decoded wrongly\n", codec.c_str(), which == 0 ? "ours" : "the peer");
        return 1;
      }
      if (t < best[which]) best[which] = t;
    }
  }
  double mb = double(plain.size()) / 1e6;
  printf("%.1f %.1f %.3f\n", mb / best[0], mb / best[1], best[1] / best[0]);
  free(inflate_window);
  return 0;
}
