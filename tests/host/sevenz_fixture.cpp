// The 7z taking-apart of sevenz_fixture.h: the plain header's PackInfo and first Folder,
// as the 7z format document lays them out, and a recursive decoder of the folder's graph.
#include "sevenz_fixture.h"

#include <lzma.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/utf8.h"
#include "codecs/bcj2.h"
#include "codecs/bcj_x86.h"
#include "codecs/delta.h"
#include "codecs/sevenz_aes.h"

namespace sevenzfx {

// Reads the whole file as bytes; a file that cannot be opened gives an empty result, which
// sample_program takes to mean "try the next path".
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Failures to open or write are not reported; a test that needs the file reads it back.
void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// TMPDIR is used only when it is set and not empty. mkdtemp rewrites the XXXXXX in place, so the
// pattern is copied into a writable buffer with its terminating zero; an empty string comes back
// when no folder could be made.
std::string make_temp_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sfx-7z-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// An empty name, as make_temp_dir gives on failure, removes nothing.
void remove_tree(const std::string& dir) {
  if (!dir.empty()) run("rm -rf '" + dir + "'");
}

// The command's output and errors are discarded; true only when the shell reports exit status 0.
bool run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

namespace {

// A reader of the header's bytes; `bad` once it ran past the end.
struct Cursor {
  // The header being read and the index of its next byte.
  const Bytes* b;
  size_t at;
  bool bad = false;
  // Past the end this answers 0 and sets bad instead of stopping, so a parser can read a whole
  // structure and check bad once at the end.
  uint8_t byte() {
    if (at < b->size()) return (*b)[at++];
    bad = true;
    return 0;
  }
  // The 7z number: the first byte's leading one bits say how many bytes follow.
  uint64_t number() {
    // Example: 0x81 then 0x34. With mask 0x80 set, 0x34 becomes the low byte; with mask 0x40
    // clear, the first byte's remaining bits (0x81 & 0x3F = 1) go above it, giving 0x134. A first
    // byte of 0xFF has all eight bits set, so eight whole bytes follow and the loop's end returns
    // them.
    uint8_t first = byte();
    uint64_t value = 0;
    for (int i = 0, mask = 0x80; i < 8; ++i, mask >>= 1) {
      if (!(first & mask)) return value | uint64_t(first & (mask - 1)) << (8 * i);
      value |= uint64_t(byte()) << (8 * i);
    }
    return value;
  }
};

// Little-endian, built from the top byte down; the caller makes sure eight bytes exist at `at`.
uint64_t le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The property ids of the 7z header that this parser meets.
enum { SIGNATURE_HEADER = 32, K_END = 0, K_HEADER = 1, K_MAIN_STREAMS = 4, K_PACK_INFO = 6,
       K_UNPACK_INFO = 7, K_SIZE = 9, K_CRC = 10, K_FOLDER = 11, K_UNPACK_SIZE = 12,
       K_ENCODED_HEADER = 0x17 };

// Per coder, the flag byte's low four bits are the id's length, 0x10 brings explicit in and out
// counts and 0x20 a property block. There are outs - 1 bind pairs (in index, then out index). With
// exactly one packed stream it is the in stream that no bind names, so it is not stored; otherwise
// the indices are listed. Example: two simple coders give one bind and one packed stream.
bool read_folder(Cursor& c, Folder* f) {
  uint64_t coders = c.number(), ins = 0, outs = 0;
  for (uint64_t i = 0; i < coders && !c.bad; ++i) {
    Coder k;
    uint8_t flags = c.byte();
    for (int n = 0; n < (flags & 15); ++n) k.id.push_back(c.byte());
    if (flags & 0x10) {
      k.ins = uint32_t(c.number());
      k.outs = uint32_t(c.number());
    }
    if (flags & 0x20)
      for (uint64_t n = c.number(); n && !c.bad; --n) k.properties.push_back(c.byte());
    ins += k.ins;
    outs += k.outs;
    f->coders.push_back(k);
  }
  // Unsigned: a folder with no out streams reads no pairs.
  for (uint64_t i = 0; i + 1 < outs; ++i) {
    uint32_t in = uint32_t(c.number());
    f->binds.push_back({in, uint32_t(c.number())});
  }
  uint64_t packed = ins - f->binds.size();
  if (packed == 1) {
    for (uint32_t in = 0; in < ins; ++in) {
      bool bound = false;
      for (auto& b : f->binds) bound |= b.first == in;
      if (!bound) f->packed.push_back(in);
    }
  } else {
    for (uint64_t i = 0; i < packed; ++i) f->packed.push_back(uint32_t(c.number()));
  }
  return !c.bad;
}

// PackInfo and the first folder of a StreamsInfo, which starts at the cursor.
Folder streams_info(Cursor& c, const Bytes& a) {
  Folder f;
  if (c.byte() != K_PACK_INFO) return f;
  uint64_t pack_pos = c.number(), streams = c.number();
  std::vector<uint64_t> sizes;
  if (c.byte() != K_SIZE) return f;
  for (uint64_t i = 0; i < streams; ++i) sizes.push_back(c.number());
  uint8_t id = c.byte();
  if (id == K_CRC) return f;  // pack stream CRCs: 7zz does not write them
  if (id != K_END || c.byte() != K_UNPACK_INFO || c.byte() != K_FOLDER) return f;
  c.number();  // folders
  // A byte other than 0 here means the folders are stored elsewhere, which this parser does not
  // follow.
  if (c.byte() != 0 || !read_folder(c, &f) || c.byte() != K_UNPACK_SIZE) return Folder();
  uint64_t outs = 0;
  for (auto& k : f.coders) outs += k.outs;
  for (uint64_t i = 0; i < outs; ++i) f.unpack_sizes.push_back(c.number());
  // Pack streams lie back to back from pack_pos, counted from the end of the signature header, in
  // the order of the packed list.
  uint64_t at = SIGNATURE_HEADER + pack_pos;
  for (size_t i = 0; i < f.packed.size() && i < sizes.size(); ++i) {
    if (at + sizes[i] > a.size()) return Folder();
    f.pack_streams.emplace_back(a.begin() + at, a.begin() + at + sizes[i]);
    at += sizes[i];
  }
  if (c.bad) return Folder();
  return f;
}

}  // namespace

// The signature header holds the next header's offset at 12 and its size at 20, the offset counted
// from the end of those 32 bytes. The size check subtracts rather than adds, so a huge size cannot
// wrap past the bounds test.
Folder first_folder(const Bytes& a, const std::string& password) {
  if (a.size() < SIGNATURE_HEADER) return Folder();
  uint64_t start = SIGNATURE_HEADER + le64(a, 12), size = le64(a, 20);
  if (start > a.size() || size > a.size() - start) return Folder();
  Bytes header(a.begin() + start, a.begin() + start + size);
  Cursor c{&header, 0};
  uint8_t id = c.byte();
  // An encoded header is a StreamsInfo whose folder decodes to the real header; the 1 GiB chunk
  // hands each codec its data in one piece.
  if (id == K_ENCODED_HEADER) {
    std::string error;
    header = decode_folder(streams_info(c, a), password, size_t(1) << 30, &error);
    if (!error.empty()) return Folder();
    c = Cursor{&header, 0};
    id = c.byte();
  }
  // Archive properties or additional streams before the main streams are not accepted.
  if (id != K_HEADER || c.byte() != K_MAIN_STREAMS) return Folder();
  return streams_info(c, a);
}

namespace {

// Resolves a folder's graph on demand: out_stream runs a coder over its in streams, and in_stream
// follows a bind to another coder's output or takes a pack stream. chunk is the piece size handed
// to each codec call, so a small chunk exercises their streaming. error keeps only the first
// failure.
struct Decoder {
  const Folder& f;
  std::u16string password;
  size_t chunk;
  std::string error;

  bool fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }

  // In streams are numbered across the coders in order: with coders of 4, 1 and 1 in streams,
  // coder 2's first is number 5.
  uint32_t first_in(uint32_t coder) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < coder; ++i) n += f.coders[i].ins;
    return n;
  }

  Bytes in_stream(uint32_t in) {
    for (auto& b : f.binds)
      if (b.first == in) return out_stream(b.second);
    for (size_t i = 0; i < f.packed.size(); ++i)
      if (f.packed[i] == in) return f.pack_streams.at(i);
    fail("unbound in stream");
    return {};
  }

  // Our coders have one out stream each, so out stream k is coder k's.
  Bytes out_stream(uint32_t k) {
    const Coder& c = f.coders.at(k);
    std::vector<Bytes> ins;
    for (uint32_t i = 0; i < c.ins; ++i) ins.push_back(in_stream(first_in(k) + i));
    return run_coder(c, ins, f.unpack_sizes.at(k));
  }

  // The id chooses among liblzma, a plain copy, BCJ2 and the in-place filters; each filter result
  // is cut to the coder's unpack size, which drops the padding that AES decryption leaves after
  // the last whole block.
  Bytes run_coder(const Coder& c, std::vector<Bytes>& in, uint64_t size) {
    const Bytes& id = c.id;
    if (id == Bytes{0x21} || id == Bytes{3, 1, 1}) return liblzma(c, in[0], size);
    if (id == Bytes{0}) return in[0];
    if (id == Bytes{3, 3, 1, 0x1B}) return bcj2(in, size);
    Bytes data = in[0];
    if (id == Bytes{3, 3, 1, 3} || id == Bytes{4}) {
      BcjX86State s;
      bcj_x86_start(&s, 0);
      // Each call gets `chunk` fresh bytes behind what the last one left unconverted;
      // what the last call leaves is final as it is.
      for (size_t done = 0, given = 0; given < data.size();) {
        given = std::min(given + chunk, data.size());
        // The call answers how many bytes it converted, so `done` trails `given` by the bytes held
        // back for the next call.
        done += bcj_x86_decode(&s, data.data() + done, uint32_t(given - done));
      }
    } else if (id == Bytes{3}) {
      DeltaState s;
      if (!delta_start(&s, c.properties.data(), uint32_t(c.properties.size())))
        fail("delta properties");
      // One DeltaState spans all pieces, so the chunk size must not change the result.
      for (size_t at = 0; at < data.size(); at += chunk)
        delta_decode(&s, data.data() + at, uint32_t(std::min(chunk, data.size() - at)));
    } else if (id == Bytes{6, 0xF1, 7, 1}) {
      SevenZipAes aes;
      int r = sevenz_aes_start(&aes, c.properties.data(), uint32_t(c.properties.size()),
                               reinterpret_cast<const WCHAR*>(password.c_str()));
      if (r != SEVENZ_AES_OK) fail("7zAES start: " + std::to_string(r));
      if (data.size() % SEVENZ_AES_BLOCK) fail("7zAES: packed size not whole blocks");
      // The chunk rounded down to whole blocks, at least one: a chunk of 100 with 16-byte blocks
      // gives steps of 96.
      size_t step = std::max<size_t>(chunk / SEVENZ_AES_BLOCK, 1) * SEVENZ_AES_BLOCK;
      for (size_t at = 0; at + SEVENZ_AES_BLOCK <= data.size(); at += step)
        if (!sevenz_aes_decrypt(&aes, data.data() + at,
                                uint32_t(std::min(step, data.size() / 16 * 16 - at))))
          fail("7zAES: CNG failed");
      sevenz_aes_end(&aes);
    } else {
      fail("unknown coder");
    }
    if (data.size() > size) data.resize(size);
    return data;
  }

  // Input is decoded in one lzma_code call with LZMA_FINISH into a buffer of exactly `size` bytes;
  // anything other than that many bytes out is a failure.
  Bytes liblzma(const Coder& c, const Bytes& in, uint64_t size) {
    lzma_stream s = LZMA_STREAM_INIT;
    Bytes props = c.properties;
    lzma_ret r;
    Bytes src;
    if (c.id.size() == 1) {  // LZMA2: a raw decoder over the dictionary byte
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_properties_decode(&filters[0], nullptr, props.data(), props.size());
      r = lzma_raw_decoder(&s, filters);
      free(filters[0].options);
      src = in;
    } else {  // LZMA: the .lzma container around it, which carries the size
      r = lzma_alone_decoder(&s, UINT64_MAX);
      // The .lzma container is the five property bytes, the size as eight little-endian bytes,
      // then the data.
      src = props;
      for (int i = 0; i < 8; ++i) src.push_back(uint8_t(size >> 8 * i));
      src.insert(src.end(), in.begin(), in.end());
    }
    Bytes out(size);
    if (r == LZMA_OK) {
      s.next_in = src.data();
      s.avail_in = src.size();
      s.next_out = out.data();
      s.avail_out = out.size();
      r = lzma_code(&s, LZMA_FINISH);
    }
    lzma_end(&s);
    if ((r != LZMA_OK && r != LZMA_STREAM_END) || s.total_out != size)
      fail("liblzma: " + std::to_string(r));
    return out;
  }

  // Feeds the four inputs in pieces of `chunk` bytes and drains the output likewise.
  Bytes bcj2(std::vector<Bytes>& in, uint64_t size) {
    Bytes out(size);
    Bcj2State s;
    bcj2_start(&s, size);
    size_t given[BCJ2_INPUTS] = {};
    // All windows start empty, so the first call asks for input or output space and every byte
    // arrives through the loop below.
    for (int i = 0; i < BCJ2_INPUTS; ++i) s.in[i] = s.in_end[i] = in[i].data();
    s.out = s.out_end = out.data();
    for (;;) {
      int r = bcj2_decode(&s);
      if (r == BCJ2_DONE) {
        for (int i = 0; i < BCJ2_INPUTS; ++i)
          if (given[i] != in[i].size() || s.in[i] != s.in_end[i])
            fail("BCJ2 stream " + std::to_string(i) + " has bytes left");
        break;
      }
      if (r == BCJ2_OUTPUT_FULL) {
        s.out_end = s.out + std::min<size_t>(chunk, out.data() + out.size() - s.out);
      } else if (r >= BCJ2_NEED_MAIN && r <= BCJ2_NEED_RANGE) {
        // The need codes run in input order from BCJ2_NEED_MAIN, so the difference indexes the
        // input.
        int i = r - BCJ2_NEED_MAIN;
        if (given[i] == in[i].size()) {
          fail("BCJ2 stream " + std::to_string(i) + " cut short");
          break;
        }
        size_t n = std::min(chunk, in[i].size() - given[i]);
        s.in[i] = in[i].data() + given[i];
        s.in_end[i] = s.in[i] + n;
        given[i] += n;
      } else {
        fail("BCJ2 bad data");
        break;
      }
    }
    out.resize(s.out - out.data());
    return out;
  }
};

}  // namespace

Bytes decode_folder(const Folder& f, const std::string& password, size_t chunk,
                    std::string* error) {
  // A UTF-16 text never needs more units than its UTF-8 form has bytes, so size + 1 leaves room
  // for the terminator.
  std::vector<WCHAR> wide(password.size() + 1);
  utf8_to_wide(password.c_str(), wide.data(), uint32_t(wide.size()));
  Decoder d{f, std::u16string(reinterpret_cast<const char16_t*>(wide.data())), chunk, ""};
  // The main out stream is the one no bind pair takes.
  uint32_t outs = 0, main = 0;
  for (auto& c : f.coders) outs += c.outs;
  // When several out streams are unbound, the last of them is taken.
  for (uint32_t k = 0; k < outs; ++k) {
    bool bound = false;
    for (auto& b : f.binds) bound |= b.second == k;
    if (!bound) main = k;
  }
  Bytes out = f.coders.empty() ? Bytes() : d.out_stream(main);
  *error = f.coders.empty() ? "no folder" : d.error;
  return out;
}

// The in streams of every coder with the given id, each decoded up to that coder; no password and
// 1 GiB chunks. "no such coder" also results when a matching coder has no in streams.
std::vector<Bytes> coder_inputs(const Folder& f, const Bytes& id, std::string* error) {
  Decoder d{f, u"", size_t(1) << 30, ""};
  std::vector<Bytes> ins;
  for (uint32_t k = 0; k < f.coders.size(); ++k)
    if (f.coders[k].id == id)
      for (uint32_t i = 0; i < f.coders[k].ins; ++i) ins.push_back(d.in_stream(d.first_in(k) + i));
  *error = ins.empty() ? "no such coder" : d.error;
  return ins;
}

// An x86 program from the local Wine install serves as sample input; empty when neither path can
// be read.
Bytes sample_program() {
  for (const char* path : {"/usr/lib/i386-linux-gnu/wine/i386-windows/msvcirt.dll",
                           "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/msvcirt.dll"}) {
    Bytes b = read_file(path);
    if (!b.empty()) return b;
  }
  return {};
}

}  // namespace sevenzfx
