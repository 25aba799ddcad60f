#include "make_sfx/entry_compress.h"

#include "make_sfx/zip_check.h"

namespace {

const size_t OUT_STEP = 64 * 1024;  // room made in `out` for the codec at a time
const uint16_t VERSION_LZMA = 63;   // 6.3: the application note's version for LZMA
const uint8_t LZMA_PROPERTIES_SIZE = 5;
const int STRONG_LEVEL = 7;         // liblzma's presets 7 to 9: binary trees, nice length 64
const uint32_t STRONG_NICE_LENGTH = 128;
const uint32_t STRONG_DEPTH = 512;

// liblzma's preset for the level, with the dictionary no larger than the entry (a larger
// one finds nothing more, and the decoder would be told to reserve it) nor than
// MOST_DICTIONARY. Three changes measured smaller on Windows binaries and on C headers,
// file by file: pb0 (match positions not told apart by their low bits; the presets' pb2
// suits data of 4-byte units) took 0.3% to 0.7% off, a nice length of 128 (the strong
// presets stop at 64) 0.1% more, and a search depth of 512 (liblzma picks 16 plus half
// the nice length) 0.1% to 0.2% more on binaries, for a tenth more time.
bool lzma_options(int level, uint64_t size, lzma_options_lzma& o) {
  if (lzma_lzma_preset(&o, uint32_t(level))) return false;
  if (o.dict_size > MOST_DICTIONARY) o.dict_size = MOST_DICTIONARY;
  if (size < o.dict_size)
    o.dict_size = size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(size);
  o.pb = 0;
  if (level >= STRONG_LEVEL) {
    o.nice_len = STRONG_NICE_LENGTH;
    o.depth = STRONG_DEPTH;
  }
  o.ext_flags = 0;  // LZMA1EXT: no end marker
  o.ext_size_low = o.ext_size_high = 0;
  return true;
}

}  // namespace

uint64_t lzma_entry_memory(int level, uint64_t size) {
  lzma_options_lzma o;
  if (!lzma_options(level, size, o)) return 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

// The method 14 data header: the encoder's version (major, minor), the properties' size
// (2 bytes) and the properties (lc/lp/pb in one byte, the dictionary size in four).
bool lzma_entry_start(LzmaEntry& e, int level, uint64_t size, Bytes& out) {
  lzma_options_lzma o;
  e.stream = LZMA_STREAM_INIT;
  if (!lzma_options(level, size, o)) return false;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_encoder(&e.stream, filters) != LZMA_OK) return false;
  lzma_filter plain = {LZMA_FILTER_LZMA1, &o};
  uint8_t properties[LZMA_PROPERTIES_SIZE];
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) return false;
  out.insert(out.end(), {uint8_t(LZMA_VERSION_MAJOR), uint8_t(LZMA_VERSION_MINOR),
                         LZMA_PROPERTIES_SIZE, 0});
  out.insert(out.end(), properties, properties + LZMA_PROPERTIES_SIZE);
  return true;
}

// Runs the codec until it has taken all input and, when finishing, until its stream
// ends; `out` grows by a step at a time and keeps what the codec wrote.
bool lzma_entry_feed(LzmaEntry& e, const uint8_t* data, size_t length, bool last, Bytes& out) {
  lzma_stream& x = e.stream;
  x.next_in = data;
  x.avail_in = length;
  lzma_action action = last ? LZMA_FINISH : LZMA_RUN;
  lzma_ret result;
  do {
    size_t at = out.size();
    out.resize(at + OUT_STEP);
    x.next_out = out.data() + at;
    x.avail_out = OUT_STEP;
    result = lzma_code(&x, action);
    out.resize(at + (OUT_STEP - x.avail_out));
    if (result != LZMA_OK && result != LZMA_STREAM_END) return false;
  } while (x.avail_out == 0 || x.avail_in != 0 || (last && result != LZMA_STREAM_END));
  return true;
}

void lzma_entry_end(LzmaEntry& e) { lzma_end(&e.stream); }

uint16_t method_version(uint16_t method) { return method == METHOD_LZMA ? VERSION_LZMA : 0; }
