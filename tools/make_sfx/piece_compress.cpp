#include "make_sfx/piece_compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <mutex>
#include <vector>

#include "make_sfx/zip_check.h"

namespace {

const uint8_t SYNC_TAIL[4] = {0x00, 0x00, 0xFF, 0xFF};  // a stored block's LEN and NLEN of 0
const int RAW_WINDOW = -15;
const int BOUNDARY = 128;      // zlib's data_type: stopped between blocks (Z_BLOCK)
const int IN_LAST_BLOCK = 64;  // ... and the block just ended was the final one
const int UNUSED_BITS = 7;
const size_t SINK_SIZE = 64 * 1024;  // decoded bytes are thrown away a window at a time

struct ThreadCompressor {
  libdeflate_compressor* c = nullptr;
  int level = -1;
  ~ThreadCompressor() { libdeflate_free_compressor(c); }
};

#ifdef _WIN32
// MinGW-w64 runs the destructors of thread_local objects after the thread's storage is
// freed, so a thread that ended would free garbage. There each thread's compressor is
// listed instead and freed with the process (make-sfx.exe starts one pool of threads).
ThreadCompressor& thread_compressor() {
  static std::mutex lock;
  static std::vector<std::unique_ptr<ThreadCompressor>> all;
  static thread_local ThreadCompressor* mine = nullptr;
  if (!mine) {
    std::lock_guard<std::mutex> hold(lock);
    all.push_back(std::make_unique<ThreadCompressor>());
    mine = all.back().get();
  }
  return *mine;
}
#else
ThreadCompressor& thread_compressor() {
  static thread_local ThreadCompressor t;
  return t;
}
#endif

libdeflate_compressor* compressor_for(int level) {
  ThreadCompressor& t = thread_compressor();
  if (t.level != level) {
    libdeflate_free_compressor(t.c);
    t.c = libdeflate_alloc_compressor(level);
    t.level = level;
  }
  return t.c;
}

// Bit positions in the raw deflate stream `s` of the final block's header and of the
// stream's end (behind the final block's end code). zlib's inflate, asked to stop at
// every block boundary (Z_BLOCK), says where it stands and whether the block it ended
// was the final one; the decoded bytes are thrown away.
bool find_final_block(const uint8_t* s, size_t size, uint64_t& header, uint64_t& end) {
  z_stream z{};
  if (inflateInit2(&z, RAW_WINDOW) != Z_OK) return false;
  static thread_local uint8_t sink[SINK_SIZE];
  z.next_in = const_cast<uint8_t*>(s);
  z.avail_in = uInt(size);
  bool found = false;
  for (;;) {
    z.next_out = sink;
    z.avail_out = uInt(SINK_SIZE);
    int result = inflate(&z, Z_BLOCK);
    if (result != Z_OK && result != Z_STREAM_END) break;
    uint64_t here = uint64_t(z.total_in) * 8 - uint64_t(z.data_type & UNUSED_BITS);
    if (z.data_type & BOUNDARY) {
      if (!(z.data_type & IN_LAST_BLOCK)) {
        header = here;  // the next block starts here
      } else {
        end = here;
        found = true;
        break;
      }
    }
    if (result == Z_STREAM_END) break;
  }
  inflateEnd(&z);
  return found;
}

// Turns a complete raw deflate stream into one that the next piece's stream continues:
// its final block made non-final, then an empty stored block to reach a byte boundary.
bool leave_open(Bytes& out, size_t start) {
  uint64_t header = 0, end = 0;
  if (!find_final_block(out.data() + start, out.size() - start, header, end)) return false;
  uint8_t* s = out.data() + start;
  s[header / 8] &= uint8_t(~(1u << (header % 8)));  // BFINAL is the header's first bit
  // The stored block's three header bits (0: not final, 00: stored) follow the end code;
  // the bits after them up to the byte boundary are padding.
  uint64_t bits = end + 3;
  size_t bytes = size_t((bits + 7) / 8);
  out.resize(start + bytes, 0);
  s = out.data() + start;
  s[end / 8] &= uint8_t((1u << (end % 8)) - 1);
  for (size_t i = size_t(end / 8) + 1; i < bytes; ++i) s[i] = 0;
  out.insert(out.end(), SYNC_TAIL, SYNC_TAIL + sizeof SYNC_TAIL);
  return true;
}

}  // namespace

bool method_takes_pieces(uint16_t method) { return method == METHOD_DEFLATED; }

bool compress_piece(uint16_t method, int level, const uint8_t* data, size_t size, bool last,
                    Bytes& out) {
  if (method == METHOD_STORED) {
    out.insert(out.end(), data, data + size);
    return true;
  }
  libdeflate_compressor* c = compressor_for(level);
  if (!c) return false;
  size_t start = out.size();
  out.resize(start + libdeflate_deflate_compress_bound(c, size));
  size_t made = libdeflate_deflate_compress(c, data, size, out.data() + start, out.size() - start);
  if (made == 0) return false;
  out.resize(start + made);
  return last || leave_open(out, start);
}
