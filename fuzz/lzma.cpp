// Fuzz target for the LZMA and LZMA2 decoders, against liblzma on the same input: both
// give the same bytes, or both refuse. The first byte chooses the mode:
//   - bit 7 clear, free running. Bit 0 picks LZMA2 (next byte: its dictionary property,
//     the rest the stream) or LZMA (next five bytes: the properties; then a byte whose
//     bit 0 asks for the end marker and bit 1 for a known size, which the next three
//     bytes give; the rest the stream).
//   - bit 7 set, differential: the rest is compressed by liblzma (LZMA with or without the
//     marker, or LZMA2, with lc/lp/pb from the byte) and must decode back exactly.
// liblzma allocates the whole dictionary, so dictionaries are capped at 1 MiB for both
// sides (the same property bytes go to each), and so is the output.
// "liblzma accepts" means it reached the stream's end, took all input and, for a known
// size, gave exactly that many bytes; our decoders refuse input behind the stream.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/lzma.h"
#include "extract/reader.h"
#include "extract/sink.h"

namespace {

using Bytes = std::vector<uint8_t>;

const size_t OUTPUT_CAP = 1 << 20;
const uint32_t DICTIONARY_CAP = 1 << 20;
const uint8_t DICTIONARY_PROPERTY_CAP = 18;  // 1 MiB

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "lzma fuzz: %s\n", what);
  abort();
}

struct Run {
  bool ok;
  Bytes out;
};

// The output buffers, allocated once: zero-filling a fresh megabyte per run cost more
// than the decoding.
uint8_t* scratch(int which) {
  static Bytes buffers[2] = {Bytes(OUTPUT_CAP + 1), Bytes(OUTPUT_CAP + 1)};
  return buffers[which].data();
}

Run ours(bool lzma2, const uint8_t* properties, const Bytes& packed, uint64_t size, bool marker) {
  uint8_t* buffer = scratch(0);
  reader.in_pos = packed.data();
  reader.in_count = int32_t(packed.size());
  sink.out_pos = buffer;
  sink.out_count = 0;
  sink.out_end = buffer + (size == UNLZMA_SIZE_UNKNOWN ? OUTPUT_CAP : size_t(size));
  memory_mode = true;
  int result =
      lzma2 ? unlzma2_stream(properties[0], size) : unlzma_stream(properties, size, marker);
  memory_mode = false;
  if (result == UNLZMA_NO_MEMORY) fail("no memory in memory_mode");
  return {result == UNLZMA_OK, Bytes(buffer, sink.out_pos)};
}

// liblzma's raw decoder over the whole input.
Run theirs(const lzma_filter* chain, const Bytes& packed, uint64_t size) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, chain) != LZMA_OK) return {false, {}};
  uint8_t* out = scratch(1);
  z.next_in = packed.data();
  z.avail_in = packed.size();
  z.next_out = out;
  z.avail_out = OUTPUT_CAP + 1;
  lzma_ret r = lzma_code(&z, LZMA_FINISH);
  bool ok = r == LZMA_STREAM_END && z.avail_in == 0 && z.total_out <= OUTPUT_CAP &&
            (size == UNLZMA_SIZE_UNKNOWN || z.total_out == size);
  Bytes got(out, out + z.total_out);
  lzma_end(&z);
  return {ok, got};
}

lzma_options_lzma options_of(const uint8_t* properties) {
  lzma_options_lzma o{};
  uint32_t coded = properties[0];
  o.pb = coded / 45;
  o.lp = coded % 45 / 9;
  o.lc = coded % 9;
  o.dict_size = uint32_t(properties[1]) | uint32_t(properties[2]) << 8 |
                uint32_t(properties[3]) << 16 | uint32_t(properties[4]) << 24;
  if (o.dict_size < LZMA_DICT_SIZE_MIN) o.dict_size = LZMA_DICT_SIZE_MIN;
  return o;
}

void compare(const Run& a, const Run& b, const char* what) {
  if (a.ok != b.ok) {
    fprintf(stderr, "%s: ours %s, liblzma %s\n", what, a.ok ? "decodes" : "refuses",
            b.ok ? "decodes" : "refuses");
    fail("the decoders disagree");
  }
  if (a.ok && a.out != b.out) fail("the decoders give different bytes");
}

void lzma1_free(const uint8_t* data, size_t size) {
  if (size < 6) return;
  uint8_t properties[5];
  memcpy(properties, data, 5);
  uint8_t flags = data[5];
  data += 6, size -= 6;
  bool marker = flags & 1;
  uint64_t known = UNLZMA_SIZE_UNKNOWN;
  if (flags & 2) {
    if (size < 3) return;
    known =
        (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16) % (OUTPUT_CAP + 1);
    data += 3, size -= 3;
  }
  uint32_t dictionary = uint32_t(properties[1]) | uint32_t(properties[2]) << 8 |
                        uint32_t(properties[3]) << 16 | uint32_t(properties[4]) << 24;
  if (dictionary > DICTIONARY_CAP) {
    dictionary = DICTIONARY_CAP;
    for (int i = 0; i < 4; ++i) properties[1 + i] = uint8_t(dictionary >> (8 * i));
  }
  Bytes packed(data, data + size);
  Run a = ours(false, properties, packed, known, marker);
  if (properties[0] > (4 * 5 + 4) * 9 + 8) {
    if (a.ok) fail("properties past pb 4 decoded");
    return;
  }
  lzma_options_lzma o = options_of(properties);
  // liblzma refuses lc + lp over 4, which LZMA allows: ours alone decodes those.
  if (o.lc + o.lp > 4) return;
  if (known == UNLZMA_SIZE_UNKNOWN) {
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    compare(a, theirs(chain, packed, known), "LZMA, size unknown");
    return;
  }
  lzma_set_ext_size(o, known);
  o.ext_flags = 0;  // no marker allowed
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Run without = theirs(chain, packed, known);
  if (!marker) {
    compare(a, without, "LZMA, known size, no marker");
    return;
  }
  // With a marker wanted, liblzma's flag allows it but does not require it: a stream it
  // also decodes without the flag has no marker, which ours refuses.
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  Run with = theirs(chain, packed, known);
  if (with.ok && without.ok) {
    if (a.ok) fail("a stream without its marker decoded as having one");
    return;
  }
  compare(a, with, "LZMA, known size, marker");
}

void lzma2_free(const uint8_t* data, size_t size) {
  if (size < 1) return;
  uint8_t property = data[0];
  if (property <= 40 && property > DICTIONARY_PROPERTY_CAP) property = DICTIONARY_PROPERTY_CAP;
  Bytes packed(data + 1, data + size);
  Run a = ours(true, &property, packed, UNLZMA_SIZE_UNKNOWN, false);
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(chain, nullptr, &property, 1) != LZMA_OK) {
    if (a.ok) fail("a bad dictionary property decoded");
    return;
  }
  Run b = theirs(chain, packed, UNLZMA_SIZE_UNKNOWN);
  free(chain[0].options);
  compare(a, b, "LZMA2");
}

void differential(uint8_t choice, const uint8_t* data, size_t size) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, choice & 7);
  o.dict_size = LZMA_DICT_SIZE_MIN << (choice >> 3 & 3);
  o.lc = (choice >> 5) % 5;
  o.lp = 4 - o.lc < 1 ? 4 - o.lc : 1;
  int kind = choice % 3;  // 0 LZMA with marker, 1 LZMA without, 2 LZMA2
  lzma_vli id = kind == 0   ? LZMA_FILTER_LZMA1
                : kind == 1 ? LZMA_FILTER_LZMA1EXT
                            : LZMA_FILTER_LZMA2;
  if (kind == 1) {
    o.ext_flags = 0;
    lzma_set_ext_size(o, size);
  }
  lzma_filter chain[2] = {{id, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(size + size / 2 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(chain, nullptr, data, size, packed.data(), &pos, packed.size()) !=
      LZMA_OK)
    fail("liblzma could not encode");
  packed.resize(pos);
  uint8_t properties[5];
  if (kind == 2) {
    lzma_properties_encode(chain, properties);
  } else {
    properties[0] = uint8_t((o.pb * 5 + o.lp) * 9 + o.lc);
    for (int i = 0; i < 4; ++i) properties[1 + i] = uint8_t(o.dict_size >> (8 * i));
  }
  Run a = ours(kind == 2, properties, packed, kind == 0 ? UNLZMA_SIZE_UNKNOWN : size, kind == 0);
  if (!a.ok || a.out != Bytes(data, data + size)) fail("liblzma's stream did not decode back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  if (mode & 0x80)
    differential(mode, data + 1, size - 1);
  else if (mode & 1)
    lzma2_free(data + 1, size - 1);
  else
    lzma1_free(data + 1, size - 1);
  return 0;
}
