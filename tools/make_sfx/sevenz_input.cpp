/*
 * Reads a 7z file given as input and checks it before the builder places it behind the stub.
 * read_seven_input first checks the signature header's CRCs. While the next header is an encoded
 * one, it parses that header's stream information, checks its coders and unpacks it with liblzma;
 * an encrypted coder stops it there. The plain header is then walked in the fixed order of its
 * property IDs, the main streams' coders are checked against SUPPORTED and the names are
 * collected. Every parsing helper advances one shared cursor in a Parse, and any read past the
 * end, count out of range or ID out of order ends the build through damaged.
 */
#include "make_sfx/sevenz_input.h"

#include <lzma.h>
#include <stdio.h>
#include <zlib.h>

#include "make_sfx/bytes.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/sevenz_header.h"
#include "base/sevenz_ids.h"

namespace {

const uint8_t SIGNATURE[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// 256 MiB: decode_header refuses a larger unpacked size before it allocates the buffer.
const uint64_t MOST_HEADER = uint64_t(256) << 20;  // what the builder decodes to look inside
// 2^24 = 16,777,216: count() refuses anything larger, so vectors sized from a count stay bounded.
const uint64_t MOST_COUNT = uint64_t(1) << 24;     // items, blocks, coders, streams

struct Known {
  const char* id;  // hexadecimal
  const char* name;
};

// The coders the self-extractor has.
const Known SUPPORTED[] = {
    {"00", "Copy"}, {"03", "Delta"}, {"03030103", "BCJ"}, {"04", "BCJ"}, {"0303011B", "BCJ2"},
    {"030101", "LZMA"}, {"21", "LZMA2"}, {"040108", "Deflate"}, {"06F10701", "7zAES"},
};
// Others 7-Zip writes, named in the refusal.
const Known OTHERS[] = {
    {"05", "PPC"}, {"06", "IA64"}, {"07", "ARM"}, {"08", "ARMT"}, {"09", "SPARC"},
    {"0A", "ARM64"}, {"0B", "RISCV"}, {"030401", "PPMD"}, {"040109", "Deflate64"},
    {"040202", "BZip2"}, {"03030205", "PPC"}, {"03030401", "IA64"}, {"03030501", "ARM"},
    {"03030701", "ARMT"}, {"03030805", "SPARC"}, {"04F71101", "Zstandard"},
};

// A cursor into a byte buffer held by reference, so the buffer must outlive it; `at` is the next
// byte to read.
struct Reader {
  const Bytes& b;
  size_t at;
};

// Marked noreturn, so each check that calls it ends its path there.
[[noreturn]] void damaged(const std::string& path, const std::string& what) {
  refuse(path + " is not a whole 7z archive (" + what + "); repack it with 7z a -t7z, or give make-sfx the folder");
}

// Pairs the path, used only in messages, with the cursor that every helper below advances.
struct Parse {
  const std::string& path;
  Reader r;
};

// Each read of the header passes through this bounds check, so a truncated header always ends in
// damaged rather than a read past the buffer.
uint8_t byte(Parse& p) {
  if (p.r.at >= p.r.b.size()) damaged(p.path, "its header ends early");
  return p.r.b[p.r.at++];
}

// The leading 1 bits of the first byte count the bytes that follow; those hold the low bytes,
// little-endian, and the first byte's bits below its first 0 bit become the top part. For example,
// 0x81 0x23 gives n = 1 and value = 0x23 | (0x81 & 0x3F) << 8 = 0x123, while a first byte of 0xFF
// takes all eight following bytes and none of its own bits.
uint64_t number(Parse& p) {
  uint8_t first = byte(p);
  uint64_t value = 0;
  int n = 0;
  while (n < 8 && (first & (0x80 >> n))) ++n;
  for (int i = 0; i < n; ++i) value |= uint64_t(byte(p)) << (8 * i);
  if (n < 8) value |= uint64_t(first & (0xFF >> (n + 1))) << (8 * n);
  return value;
}

uint64_t count(Parse& p, const char* what) {
  uint64_t n = number(p);
  if (n > MOST_COUNT) damaged(p.path, std::string("a count of ") + what + " is out of range");
  return n;
}

// n is compared with the bytes left rather than added to at, so a huge n cannot overflow.
void skip(Parse& p, uint64_t n) {
  if (n > p.r.b.size() - p.r.at) damaged(p.path, "its header ends early");
  p.r.at += size_t(n);
}

void expect(Parse& p, uint8_t id) {
  if (byte(p) != id) damaged(p.path, "its header is out of order");
}

// Items fill each byte from its high bit down: for n = 10 two bytes are read, and items 8 and 9
// are the second byte's top two bits.
std::vector<bool> bits(Parse& p, size_t n) {
  std::vector<bool> v(n);
  uint8_t b = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) b = byte(p);
    v[i] = b & (0x80 >> (i % 8));
  }
  return v;
}

// 7z's "all defined" byte: nonzero means every item is set and no vector follows; zero means a bit
// vector of n items comes next.
std::vector<bool> defined(Parse& p, size_t n) {
  if (byte(p)) return std::vector<bool>(n, true);
  return bits(p, n);
}

// One block as read. out_sizes has one slot per out stream, sized by read_folder and filled in by
// read_streams.
struct Folder {
  std::vector<std::string> coders;        // method IDs in hexadecimal
  std::vector<Bytes> properties;
  std::vector<uint64_t> out_sizes;
  size_t main_out = 0;                    // the out stream no bind pair takes
  bool crc_defined = false;
  uint32_t crc = 0;
};

// pack_at counts from the end of the signature header, as do all of 7z's offsets.
struct Streams {
  uint64_t pack_at = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

// Two uppercase digits per byte, the same form as the tables' IDs: a one-byte ID of 0x21 becomes
// "21".
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02X", p[i]);
    s += two;
  }
  return s;
}

// Each coder record's flag byte holds the ID length in its low four bits; 0x10 marks explicit in
// and out stream counts, 0x20 marks properties, and the top two bits are refused. A simple coder
// counts as one in and one out.
Folder read_folder(Parse& p) {
  Folder f;
  uint64_t coders = count(p, "coders"), ins = 0, outs = 0;
  if (coders == 0 || coders > 64) damaged(p.path, "a block has no coders or too many");
  for (uint64_t i = 0; i < coders; ++i) {
    uint8_t flags = byte(p);
    size_t id_size = flags & 0x0F;
    if (flags & 0xC0) damaged(p.path, "a coder has flags 7-Zip never writes");
    skip(p, id_size);
    // The ID is copied only after skip has proved its bytes lie inside the header.
    f.coders.push_back(hex(p.r.b.data() + p.r.at - id_size, id_size));
    uint64_t in = 1, out = 1;
    if (flags & 0x10) in = count(p, "streams"), out = count(p, "streams");
    ins += in, outs += out;
    Bytes props;
    if (flags & 0x20) {
      uint64_t n = count(p, "properties");
      skip(p, n);
      props.assign(p.r.b.begin() + long(p.r.at - n), p.r.b.begin() + long(p.r.at));
    }
    f.properties.push_back(props);
  }
  if (outs == 0 || outs > 64 || ins > 64) damaged(p.path, "a block has too many streams");
  std::vector<bool> bound(outs, false);
  // A block has one bind pair fewer than out streams, and binding the same out twice is refused.
  // An LZMA2 coder followed by BCJ has two ins and two outs, so it has one pair.
  for (uint64_t i = 0; i + 1 < outs; ++i) {
    uint64_t in = number(p), out = number(p);
    if (in >= ins || out >= outs || bound[out]) damaged(p.path, "a block's coders are bound wrongly");
    bound[out] = true;
  }
  // This guards the unsigned subtraction below.
  if (ins < outs - 1) damaged(p.path, "a block's coders are bound wrongly");
  // Ins left unbound read packed streams. With LZMA2 and BCJ this is 2 - 1 = 1, and indices are
  // listed only when more than one.
  uint64_t packed = ins - (outs - 1);
  if (packed > 1)
    for (uint64_t i = 0; i < packed; ++i) number(p);
  // With outs - 1 distinct bound outs, exactly one stays unbound; it is the out stream that gives
  // the block's bytes.
  for (size_t i = 0; i < outs; ++i)
    if (!bound[i]) f.main_out = i;
  f.out_sizes.resize(outs);
  return f;
}

// Reads one optional 4-byte little-endian CRC per block, each one present only where its defined
// bit is set.
void read_crcs(Parse& p, std::vector<Folder>& folders) {
  std::vector<bool> d = defined(p, folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!d[i]) continue;
    skip(p, 4);
    folders[i].crc_defined = true;
    folders[i].crc = get32(p.r.b, p.r.at - 4);
  }
}

// Only the cursor moves here. Each block holds one file unless NumUnpackStream says otherwise, and
// only the sizes of all but each block's last file are stored, since the last is implied.
void read_substreams(Parse& p, const std::vector<Folder>& folders) {
  std::vector<uint64_t> streams(folders.size(), 1);
  uint8_t id = byte(p);
  if (id == ID_NUM_UNPACK_STREAMS) {
    for (uint64_t& n : streams) n = count(p, "files");
    id = byte(p);
  }
  if (id == ID_SIZE) {
    for (uint64_t n : streams)
      for (uint64_t i = 1; i < n; ++i) number(p);
    id = byte(p);
  }
  // CRCs are stored for every file except a lone file whose block already has a CRC. For blocks of
  // 3 files and 1 file (with a block CRC), this gives 3 + 0 = 3.
  size_t unknown = 0;
  for (size_t i = 0; i < folders.size(); ++i)
    unknown += streams[i] == 1 && folders[i].crc_defined ? 0 : size_t(streams[i]);
  while (id != ID_END) {
    if (id != ID_CRC) damaged(p.path, "its file list is out of order");
    std::vector<bool> d = defined(p, unknown);
    for (bool one : d) if (one) skip(p, 4);
    id = byte(p);
  }
}

// PackInfo, UnpackInfo and SubStreamsInfo may each be absent, but those present must come in that
// order before END.
Streams read_streams(Parse& p) {
  Streams s;
  uint8_t id = byte(p);
  if (id == ID_PACK_INFO) {
    s.pack_at = number(p);
    s.pack_sizes.resize(count(p, "packed streams"));
    for (id = byte(p); id != ID_END; id = byte(p)) {
      if (id == ID_SIZE)
        for (uint64_t& n : s.pack_sizes) n = number(p);
      else if (id == ID_CRC)
        for (bool one : defined(p, s.pack_sizes.size())) { if (one) skip(p, 4); }
      else
        damaged(p.path, "its pack information is out of order");
    }
    id = byte(p);
  }
  if (id == ID_UNPACK_INFO) {
    expect(p, ID_FOLDER);
    s.folders.resize(count(p, "blocks"));
    // A nonzero "external" byte would put the block records in another stream, which this reader
    // refuses.
    if (byte(p) != 0) damaged(p.path, "its blocks lie outside the header");
    for (Folder& f : s.folders) f = read_folder(p);
    expect(p, ID_UNPACK_SIZE);
    // One size for each out stream of each block, in the order the coders list them.
    for (Folder& f : s.folders)
      for (uint64_t& n : f.out_sizes) n = number(p);
    for (id = byte(p); id != ID_END; id = byte(p)) {
      if (id != ID_CRC) damaged(p.path, "its unpack information is out of order");
      read_crcs(p, s.folders);
    }
    id = byte(p);
  }
  if (id == ID_SUBSTREAMS) {
    read_substreams(p, s.folders);
    id = byte(p);
  }
  if (id != ID_END) damaged(p.path, "its stream information is out of order");
  return s;
}

// Converts UTF-16LE to UTF-8, joining a high surrogate with the unit after it. For example, 0xD801
// 0xDC00 gives 0x10000 + (1 << 10) + 0 = 0x10400, which is written as four bytes.
std::string utf8_of(const Bytes& b, size_t at, size_t end) {
  std::string s;
  for (size_t i = at; i + 1 < end; i += 2) {
    uint32_t c = get16(b, i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < end) {
      c = 0x10000 + ((c - 0xD800) << 10) + (get16(b, i + 2) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) s += char(c);
    else if (c < 0x800) s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    else
      s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)),
          s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// Every file property is skipped by its stated size, so unknown ones pass. Only Name is read: its
// first byte must be 0, meaning the names are stored inline.
void read_files(Parse& p, SevenInput& in) {
  in.entries = count(p, "files");
  for (uint8_t id = byte(p); id != ID_END; id = byte(p)) {
    uint64_t size = number(p);
    size_t start = p.r.at;
    skip(p, size);
    if (id != ID_NAME) continue;
    if (size == 0 || p.r.b[start] != 0) damaged(p.path, "its names lie outside the header");
    size_t from = start + 1;
    // The names are 0-terminated UTF-16LE strings: each 2-byte 0 unit closes one name, and the
    // next one starts after it.
    for (size_t i = from; i + 1 < start + size; i += 2) {
      if (get16(p.r.b, i) != 0) continue;
      in.names.push_back(utf8_of(p.r.b, from, i));
      from = i + 2;
    }
  }
  // A name for each file is required, so the names and the file count must agree.
  if (in.names.size() != in.entries) damaged(p.path, "its names do not match its file count");
}

// A linear match of the hexadecimal ID against a table; the coder's name is written out only on a
// hit.
bool is(const std::string& id, const Known* table, size_t n, std::string* name) {
  for (size_t i = 0; i < n; ++i)
    if (id == table[i].id) {
      if (name) *name = table[i].name;
      return true;
    }
  return false;
}

// Every coder must be one the self-extractor has.
void check_coders(const std::string& path, const std::vector<Folder>& folders, SevenInput& in) {
  // Blocks are numbered from 1 in the message. Any 7zAES coder marks the input as encrypted.
  for (size_t i = 0; i < folders.size(); ++i)
    for (const std::string& id : folders[i].coders) {
      std::string name;
      if (is(id, SUPPORTED, sizeof SUPPORTED / sizeof *SUPPORTED, &name)) {
        in.encrypted = in.encrypted || name == "7zAES";
        continue;
      }
      if (!is(id, OTHERS, sizeof OTHERS / sizeof *OTHERS, &name)) name = "an unknown coder";
      refuse(path + ": block " + std::to_string(i + 1) + " uses " + name + " (method ID " + id +
             "), which the self-extractor cannot decode; it has Copy, LZMA, LZMA2, BCJ, BCJ2, "
             "Delta, Deflate and 7zAES. Repack it with 7z a -t7z -m0=LZMA2 (and -mf=BCJ2 or "
             "-mf=off), or give make-sfx the folder");
    }
}

// The encoded header's one block, when it is LZMA or LZMA2 alone (as 7-Zip writes it).
Bytes decode_header(const std::string& path, const Bytes& file, const Streams& s) {
  // Only the form 7-Zip writes for an encoded header is read: one block, one packed stream and one
  // coder.
  if (s.folders.size() != 1 || s.pack_sizes.size() != 1 || s.folders[0].coders.size() != 1)
    damaged(path, "its encoded header is not one block");
  const Folder& f = s.folders[0];
  uint64_t at = SEVENZ_SIGNATURE_SIZE + s.pack_at, size = s.pack_sizes[0], out = f.out_sizes[0];
  // The comparisons are ordered so that none of them can overflow on hostile offsets.
  if (at > file.size() || size > file.size() - at || out > MOST_HEADER)
    damaged(path, "its encoded header lies outside the file");
  lzma_options_lzma o{};
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  const Bytes& props = f.properties[0];
  if (f.coders[0] == "030101" && props.size() == 5) {
    lzma_filter plain = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&plain, nullptr, props.data(), props.size()) != LZMA_OK)
      damaged(path, "its header's LZMA properties are wrong");
    // The decoded options are copied and liblzma's allocation is freed, so only the local copy o
    // is used below.
    o = *static_cast<lzma_options_lzma*>(plain.options);
    free(plain.options);
    // LZMA1EXT with the size known and an end marker allowed accepts the header whether or not it
    // has an end marker.
    o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    o.ext_size_low = uint32_t(out);
    o.ext_size_high = uint32_t(out >> 32);
    filters[0] = {LZMA_FILTER_LZMA1EXT, &o};
  } else if (f.coders[0] == "21" && props.size() == 1) {
    lzma_filter plain = {LZMA_FILTER_LZMA2, nullptr};
    if (lzma_properties_decode(&plain, nullptr, props.data(), props.size()) != LZMA_OK)
      damaged(path, "its header's LZMA2 properties are wrong");
    o = *static_cast<lzma_options_lzma*>(plain.options);
    free(plain.options);
    filters[0] = {LZMA_FILTER_LZMA2, &o};
  } else {
    refuse(path + ": its header is packed with method " + f.coders[0] +
           ", which make-sfx does not read; repack it with 7z a -t7z");
  }
  // The buffer is exactly the block's unpacked size. A decode that falls short fails the out_pos
  // check, and a CRC mismatch fails when the block has one.
  Bytes header = Bytes(size_t(out));
  size_t in_pos = 0, out_pos = 0;
  lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, file.data() + at, &in_pos, size_t(size),
                                      header.data(), &out_pos, header.size());
  if ((r != LZMA_OK && r != LZMA_STREAM_END) || out_pos != header.size() ||
      (f.crc_defined && uint32_t(crc32_z(0, header.data(), header.size())) != f.crc))
    damaged(path, "its header does not decode");
  return header;
}

// Archive properties are skipped as type and size pairs until a 0 type. Additional streams are
// parsed only to move past them. Only the main streams are checked and counted.
void read_header(Parse& p, SevenInput& in) {
  uint8_t id = byte(p);
  if (id == ID_ARCHIVE_PROPERTIES) {
    while (byte(p) != 0) skip(p, number(p));
    id = byte(p);
  }
  if (id == ID_ADDITIONAL_STREAMS) {
    read_streams(p);
    id = byte(p);
  }
  if (id == ID_MAIN_STREAMS) {
    Streams s = read_streams(p);
    check_coders(p.path, s.folders, in);
    // A block's unpacked bytes are the size of its main out stream, the one no coder reads.
    for (const Folder& f : s.folders) in.total_uncompressed += f.out_sizes[f.main_out];
    id = byte(p);
  }
  if (id == ID_FILES) {
    read_files(p, in);
    id = byte(p);
  }
  if (id != ID_END) damaged(p.path, "its header is out of order");
}

}  // namespace

// A file shorter than the signature counts as not a 7z archive.
bool is_seven_archive(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t head[sizeof SIGNATURE];
  bool yes = fread(head, 1, sizeof head, f) == sizeof head && memcmp(head, SIGNATURE, sizeof head) == 0;
  fclose(f);
  return yes;
}

SevenInput read_seven_input(const std::string& path) {
  Bytes file = read_input_file(path, "input");
  SevenInput in{path, file.size(), {}, 0, 0, false, false};
  if (file.size() < SEVENZ_SIGNATURE_SIZE) damaged(path, "it ends inside its signature header");
  // The CRC at offset 8 covers the next 20 bytes: the next header's offset (12), size (20) and CRC
  // (28).
  if (uint32_t(crc32_z(0, file.data() + 12, 20)) != get32(file, 8))
    damaged(path, "its signature header's CRC does not match");
  uint64_t offset = get64(file, 12), size = get64(file, 20);
  uint64_t at = SEVENZ_SIGNATURE_SIZE + offset;
  // The next header must lie wholly inside this file. A single volume of a split set points past
  // its end.
  if (offset > file.size() || size > file.size() - SEVENZ_SIGNATURE_SIZE - std::min<uint64_t>(offset, file.size()) ||
      at + size > file.size())
    damaged(path, "its header lies outside the file (a volume of several?)");
  Bytes header(file.begin() + long(at), file.begin() + long(at + size));
  if (uint32_t(crc32_z(0, header.data(), header.size())) != get32(file, 28))
    damaged(path, "its header's CRC does not match");
  // Up to four encoded layers are unwrapped. Each one's stream information starts at byte 1, after
  // its ID.
  for (int depth = 0; depth < 4 && !header.empty() && header[0] == ID_ENCODED_HEADER; ++depth) {
    Parse p{path, Reader{header, 1}};
    Streams s = read_streams(p);
    check_coders(path, s.folders, in);
    // Without the password the header cannot be read further, so names and entries stay empty and
    // total_uncompressed stays 0.
    if (in.encrypted) {
      in.names_hidden = true;
      return in;
    }
    header = decode_header(path, file, s);
  }
  if (header.empty() || header[0] != ID_HEADER) damaged(path, "it has no header");
  Parse p{path, Reader{header, 1}};
  read_header(p, in);
  return in;
}
