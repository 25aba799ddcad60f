// Packing: zlib's raw DEFLATE over a grid of settings; the smallest acceptable result wins.
// A result is acceptable when it inflates back to the input, the stub's inflater requests
// it to exactly its last byte (padding with zero bytes where the inflater's look-ahead runs
// past the end) and it neither holds nor borders on a ZIP record signature: the builder
// and every unzip tool find a self-extractor's archive by those signatures, so the stub's
// own bytes must never hold one.
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "gen_resources.h"

namespace {

const uint8_t ZIP_SIGNATURES[][4] = {
    {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x01, 0x02}, {0x50, 0x4B, 0x05, 0x06},
    {0x50, 0x4B, 0x07, 0x08}, {0x50, 0x4B, 0x30, 0x30}};

struct Settings {
  int level, window_bits, mem_level, strategy;
  int good, lazy, nice, chain;  // deflateTune; 0: the level's own
};

bool deflate_raw(const Bytes& plain, const Settings& settings, Bytes* out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, settings.level, Z_DEFLATED, -settings.window_bits, settings.mem_level,
                   settings.strategy) != Z_OK)
    return false;
  if (settings.chain != 0)
    deflateTune(&z, settings.good, settings.lazy, settings.nice, settings.chain);
  out->assign(deflateBound(&z, plain.size()) + 16, 0);
  z.next_in = const_cast<Bytes::value_type*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int result = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

bool inflates_to(const Bytes& stream, const Bytes& plain) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  Bytes out(plain.size() + 1);
  z.next_in = const_cast<Bytes::value_type*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  inflateEnd(&z);
  out.resize(produced);
  return result == Z_STREAM_END && out == plain;
}

// Pads `stream` so that the stub requests all of it and no more; false when impossible.
bool fit_to_requests(Bytes* stream) {
  size_t requested = 0;
  bool ambiguous = false;
  if (!count_requested_bytes(*stream, &requested, &ambiguous) || ambiguous) return false;
  if (requested < stream->size()) return false;  // bytes past the final block
  stream->resize(requested, 0);
  return true;
}

std::vector<Settings> settings_grid() {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  // deflateTune rows: good_length, max_lazy, nice_length, max_chain.
  const int tunes[][4] = {{0, 0, 0, 0},        {32, 258, 258, 4096}, {8, 16, 128, 4096},
                          {4, 32, 258, 4096},  {32, 128, 258, 4096}, {8, 258, 64, 4096},
                          {16, 64, 32, 4096},  {4, 8, 16, 4096}};
  std::vector<Settings> grid;
  for (int strategy : strategies)
    for (int level = 1; level <= 9; ++level)
      for (int mem_level = 1; mem_level <= 9; ++mem_level)
        for (int window_bits = 9; window_bits <= 15; ++window_bits)
          for (const auto& tune : tunes) {
            bool tunable = strategy == Z_DEFAULT_STRATEGY || strategy == Z_FILTERED;
            if (tune[3] != 0 && (!tunable || level < 4)) continue;
            grid.push_back({level, window_bits, mem_level, strategy,
                            tune[0], tune[1], tune[2], tune[3]});
          }
  return grid;
}

}  // namespace

bool touches_zip_signature(const Bytes& data) {
  for (const auto& signature : ZIP_SIGNATURES) {
    // Whole signatures inside, then a signature's head at the end or its tail at the start.
    for (size_t at = 0; at + 4 <= data.size(); ++at)
      if (std::memcmp(data.data() + at, signature, 4) == 0) return true;
    for (size_t part = 1; part < 4 && part <= data.size(); ++part) {
      if (std::memcmp(data.data() + data.size() - part, signature, part) == 0) return true;
      if (std::memcmp(data.data(), signature + 4 - part, part) == 0) return true;
    }
  }
  return false;
}

Bytes pack_stream(const Bytes& plain, const std::string& name) {
  Bytes best;
  int tried = 0, rejected_signature = 0, rejected_fit = 0;
  for (const Settings& settings : settings_grid()) {
    Bytes stream;
    if (!deflate_raw(plain, settings, &stream)) continue;
    ++tried;
    if (!best.empty() && stream.size() >= best.size()) continue;
    if (!inflates_to(stream, plain)) fail(name, "zlib's output does not inflate back");
    if (!fit_to_requests(&stream)) {
      ++rejected_fit;
      continue;
    }
    if (touches_zip_signature(stream)) {
      ++rejected_signature;
      continue;
    }
    if (best.empty() || stream.size() < best.size()) best = stream;
  }
  if (best.empty())
    fail(name, "no packing is free of ZIP signatures and fits the stub's inflater (" +
                   std::to_string(rejected_signature) + " with signatures, " +
                   std::to_string(rejected_fit) + " not fitting, of " +
                   std::to_string(tried) + ")");
  if (!inflates_to(best, plain)) fail(name, "padded stream does not inflate back");
  return best;
}
