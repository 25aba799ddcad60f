#include "make_sfx/entry_compress.h"

#include "make_sfx/failure.h"
#include "make_sfx/zip_check.h"

namespace {

const int RAW_DEFLATE_WINDOW = -15;
const int DEFLATE_MEM_LEVEL = 9;
const size_t OUT_CHUNK = 1 << 20;  // compressed bytes taken from a codec at a time
const uint16_t VERSION_LZMA = 63;  // 6.3: the application note's version for LZMA
const uint8_t LZMA_PROPERTIES_SIZE = 5;
// Deflate came out smaller than LZMA on half the files of a tree of C headers, but on
// none above 9 KB; above this size it is not tried.
const uint64_t SMALL_ENTRY = 64 * 1024;
const int STRONG_LEVEL = 7;             // liblzma's presets 7 to 9: binary trees, nice length 64
const uint32_t STRONG_NICE_LENGTH = 128;
const uint32_t STRONG_DEPTH = 512;

// liblzma's preset for the level, with the dictionary no larger than the entry: a larger
// one finds nothing more, and the decoder would be told to reserve it. Three changes
// measured smaller on Windows binaries and on C headers, file by file: pb0 (match
// positions not told apart by their low bits; the presets' pb2 suits data of 4-byte units)
// took 0.3% to 0.7% off, a nice length of 128 (the strong presets stop at 64) 0.1% more,
// and a search depth of 512 (liblzma picks 16 plus half the nice length) 0.1% to 0.2%
// more on binaries, for a tenth more time.
lzma_options_lzma lzma_options(int level, uint64_t size) {
  lzma_options_lzma o;
  if (lzma_lzma_preset(&o, uint32_t(level))) refuse("liblzma has no preset " + std::to_string(level));
  if (size < o.dict_size) o.dict_size = size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(size);
  o.pb = 0;
  if (level >= STRONG_LEVEL) {
    o.nice_len = STRONG_NICE_LENGTH;
    o.depth = STRONG_DEPTH;
  }
  o.ext_flags = 0;  // LZMA1EXT: no end marker
  o.ext_size_low = o.ext_size_high = 0;
  return o;
}

// The method 14 data header: the encoder's version (major, minor), the properties' size
// (2 bytes) and the properties (lc/lp/pb in one byte, the dictionary size in four).
void start_lzma(Compressor& c, int level, uint64_t size, Bytes& out) {
  lzma_options_lzma o = lzma_options(level, size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  c.stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&c.stream, filters) != LZMA_OK) refuse("liblzma failed to start");
  lzma_filter plain = {LZMA_FILTER_LZMA1, &o};
  uint8_t properties[LZMA_PROPERTIES_SIZE];
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) refuse("liblzma failed to start");
  out.insert(out.end(), {uint8_t(LZMA_VERSION_MAJOR), uint8_t(LZMA_VERSION_MINOR),
                         LZMA_PROPERTIES_SIZE, 0});
  out.insert(out.end(), properties, properties + LZMA_PROPERTIES_SIZE);
}

// Each loop runs the codec until it has taken all input and, when finishing, until its
// stream ends. The codec writes into one scratch buffer, and `out` grows by what it wrote:
// an entry's data is kept until the archive is written, and room reserved in it for a
// chunk would stay taken for every small file of a folder.
Bytes& scratch() {
  static Bytes buffer(OUT_CHUNK);
  return buffer;
}

void feed_deflate(z_stream& z, const uint8_t* data, size_t length, bool last, Bytes& out) {
  Bytes& buffer = scratch();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(length);
  int flush = last ? Z_FINISH : Z_NO_FLUSH;
  int result;
  do {
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) refuse("zlib failed to compress");
    out.insert(out.end(), buffer.data(), z.next_out);
  } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
}

void feed_lzma(lzma_stream& x, const uint8_t* data, size_t length, bool last, Bytes& out) {
  Bytes& buffer = scratch();
  x.next_in = data;
  x.avail_in = length;
  lzma_action action = last ? LZMA_FINISH : LZMA_RUN;
  lzma_ret result;
  do {
    x.next_out = buffer.data();
    x.avail_out = buffer.size();
    result = lzma_code(&x, action);
    if (result != LZMA_OK && result != LZMA_STREAM_END) refuse("liblzma failed to compress");
    out.insert(out.end(), buffer.data(), x.next_out);
  } while (x.avail_out == 0 || x.avail_in != 0 || (last && result != LZMA_STREAM_END));
}

void start_deflate(z_stream& z, int level) {
  z = z_stream{};
  if (deflateInit2(&z, level, Z_DEFLATED, RAW_DEFLATE_WINDOW, DEFLATE_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    refuse("zlib failed to start");
}

}  // namespace

void compressor_start(Compressor& c, const Compression& how, uint64_t size, Bytes& out) {
  c.lzma = how.lzma;
  c.deflate_too = how.lzma && size <= SMALL_ENTRY;
  c.deflated.clear();
  if (c.lzma) start_lzma(c, how.level, size, out);
  if (!c.lzma || c.deflate_too) start_deflate(c.deflate, how.level);
}

void compressor_feed(Compressor& c, const uint8_t* data, size_t length, bool last, Bytes& out) {
  if (c.lzma) feed_lzma(c.stream, data, length, last, out);
  if (!c.lzma) feed_deflate(c.deflate, data, length, last, out);
  if (c.deflate_too) feed_deflate(c.deflate, data, length, last, c.deflated);
}

uint16_t compressor_end(Compressor& c, Bytes& out) {
  if (c.lzma) lzma_end(&c.stream);
  if (!c.lzma || c.deflate_too) deflateEnd(&c.deflate);
  if (!c.lzma) return METHOD_DEFLATED;
  if (!c.deflate_too || c.deflated.size() >= out.size()) return METHOD_LZMA;
  out.swap(c.deflated);
  return METHOD_DEFLATED;
}

uint16_t method_version(uint16_t method) { return method == METHOD_LZMA ? VERSION_LZMA : 0; }
