// The LZMA and LZMA2 decoders in memory_mode against liblzma as the encoder: every lc/lp/pb
// liblzma writes, with and without the end marker, sizes around the window's size; LZMA2
// chunks of each kind, spliced from liblzma's own; and each lie a stream can tell, which
// must end with UNLZMA_BAD_DATA and nothing written past the caller's buffer.
#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <vector>

#include "codecs/lzma.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "platform/host_control.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These are the defaults for encode: lc 3, lp 0, pb 2 and a 64 KiB dictionary. Tests change single
// fields.
struct Options {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 1u << 16;
};

// Produces deterministic text from a seed. Repeated words give the encoder matches, and about one
// word in 40 is followed by a random byte. The last word is cut so exactly n bytes come back.
Bytes text_data(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ", "window ", "of ",    "a ",     "file ", "archive ",
                                      "\n",   "Vellox ", "range ", "coder ", ", "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + strlen(w));
    if (rng() % 40 == 0) out.push_back(uint8_t(rng()));
  }
  out.resize(n);
  return out;
}

// Random bytes leave the encoder little to match, so in LZMA2 they end up in stored chunks.
Bytes noise_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// liblzma's raw encoder: LZMA1 with the end marker (LZMA_FILTER_LZMA1) or without it
// (LZMA_FILTER_LZMA1EXT), or LZMA2. *properties gets the filter's property bytes.
Bytes encode(const Bytes& plain, lzma_vli filter, const Options& o, Bytes* properties,
             bool marker = true) {
  lzma_options_lzma opt;
  // Starts from preset 6, then overrides lc, lp, pb and the dictionary size.
  lzma_lzma_preset(&opt, 6);
  opt.lc = o.lc;
  opt.lp = o.lp;
  opt.pb = o.pb;
  opt.dict_size = o.dictionary;
  // Without the marker, LZMA1EXT gets the exact uncompressed size and no extension flags, so the
  // stream stops at that size instead of ending in a marker.
  if (filter == LZMA_FILTER_LZMA1 && !marker) {
    filter = LZMA_FILTER_LZMA1EXT;
    opt.ext_flags = 0;
    lzma_set_ext_size(opt, plain.size());
  }
  lzma_filter chain[2] = {{filter, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for the plain size plus half again and 4 KiB, enough for input that does not
  // compress.
  Bytes out(plain.size() + plain.size() / 2 + 4096);
  size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(chain, nullptr, plain.data(), plain.size(), out.data(), &pos,
                                   out.size()),
            LZMA_OK);
  out.resize(pos);
  uint32_t size = 0;
  lzma_properties_size(&size, chain);
  properties->resize(size);
  lzma_properties_encode(chain, properties->data());
  // The first properties byte is set to (pb * 5 + lp) * 9 + lc. For the defaults that is (2 * 5 +
  // 0) * 9 + 3 = 93.
  if (filter == LZMA_FILTER_LZMA1EXT) (*properties)[0] = uint8_t((o.pb * 5 + o.lp) * 9 + o.lc);
  return out;
}

struct Decoded {
  int result;
  Bytes out;
  bool full;
};

// Decodes in memory_mode into a buffer of `room` bytes with guard bytes behind it.
Decoded decode(bool lzma2, const Bytes& properties, const Bytes& packed, uint64_t size, bool marker,
               size_t room) {
  // 64 guard bytes of 0xA5 follow the caller's room. Any changed guard byte fails the test, with
  // its offset past the room.
  const size_t GUARD = 64;
  Bytes buffer(room + GUARD, 0xA5);
  // The decoder reads from the global reader and writes through the global sink. These get the
  // packed bytes and a buffer ending at room, and memory_mode is on only for the call.
  reader.in_pos = packed.data();
  reader.in_count = int32_t(packed.size());
  sink.out_pos = buffer.data();
  sink.out_count = 0;
  sink.out_end = buffer.data() + room;
  memory_mode = true;
  int result =
      lzma2 ? unlzma2_stream(properties[0], size) : unlzma_stream(properties.data(), size, marker);
  memory_mode = false;
  for (size_t i = room; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 0xA5) << "written past the buffer at " << i - room;
  // The output is what lies before sink.out_pos, and full reports sink.out_full.
  return {result, Bytes(buffer.data(), sink.out_pos), sink.out_full};
}

Decoded decode1(const Bytes& properties, const Bytes& packed, uint64_t size, bool marker,
                size_t room) {
  return decode(false, properties, packed, size, marker, room);
}

// LZMA2 takes only the dictionary byte; its end comes from the chunks, so marker is false.
Decoded decode2(uint8_t dictionary, const Bytes& packed, uint64_t size, size_t room) {
  return decode(true, Bytes{dictionary}, packed, size, false, room);
}

// Every lc/lp/pb that liblzma writes (lc + lp <= 4), with and without the end marker.
struct Lclppb {
  uint32_t lc, lp, pb;
};

class LzmaProperties : public ::testing::TestWithParam<Lclppb> {};

TEST_P(LzmaProperties, DecodeLiblzmaStreamsWithAndWithoutTheMarker) {
  Options o;
  o.lc = GetParam().lc;
  o.lp = GetParam().lp;
  o.pb = GetParam().pb;
  // The seed differs for each of the 75 lc/lp/pb triples, through lc * 25 + lp * 5 + pb.
  Bytes plain = text_data(30000, o.lc * 25 + o.lp * 5 + o.pb);
  for (size_t i = 0; i < 4000; ++i) plain.push_back(uint8_t(i * 7 >> (i % 5)));  // binary tail
  for (bool marker : {true, false}) {
    Bytes properties;
    Bytes packed = encode(plain, LZMA_FILTER_LZMA1, o, &properties, marker);
    Decoded d = decode1(properties, packed, plain.size(), marker, plain.size());
    EXPECT_EQ(d.result, UNLZMA_OK) << "marker " << marker;
    EXPECT_EQ(d.out, plain) << "marker " << marker;
    if (marker) {
      // With the marker the size can also be unknown. Ten spare bytes show that the decoder stops
      // at the marker, not at the end of the buffer.
      Decoded unknown = decode1(properties, packed, UNLZMA_SIZE_UNKNOWN, true, plain.size() + 10);
      EXPECT_EQ(unknown.result, UNLZMA_OK);
      EXPECT_EQ(unknown.out, plain);
    }
  }
  Bytes properties;
  Bytes packed = encode(plain, LZMA_FILTER_LZMA2, o, &properties);
  Decoded d = decode2(properties[0], packed, plain.size(), plain.size());
  EXPECT_EQ(d.result, UNLZMA_OK);
  EXPECT_EQ(d.out, plain);
}

std::vector<Lclppb> every_lclppb() {
  std::vector<Lclppb> all;
  // lc runs 0 to 4 with lp up to 4 - lc, giving 15 pairs, each with pb 0 to 4, for 75 cases.
  for (uint32_t lc = 0; lc <= 4; ++lc)
    for (uint32_t lp = 0; lc + lp <= 4; ++lp)
      for (uint32_t pb = 0; pb <= 4; ++pb) all.push_back({lc, lp, pb});
  return all;
}

INSTANTIATE_TEST_SUITE_P(AllLiblzmaWrites, LzmaProperties, ::testing::ValuesIn(every_lclppb()));

// Streams shorter than, as long as and longer than a 4 KiB dictionary, so matches reach
// its whole width; with a known size and with the marker alone.
TEST(Lzma, DecodesSizesAroundTheDictionary) {
  Options o;
  o.dictionary = 4096;
  // The sizes are 0, 1 and 2 bytes; one short of, equal to and one past 4096; 12289 = 3 * 4096 +
  // 1; and 100000, many windows long.
  for (size_t size : {0, 1, 2, 4095, 4096, 4097, 12289, 100000}) {
    Bytes plain = text_data(size, uint32_t(size));
    Bytes properties;
    Bytes packed = encode(plain, LZMA_FILTER_LZMA1, o, &properties, false);
    // First a known size without the marker, then an unknown size with it, each decoded into a
    // buffer of exactly size bytes.
    Decoded known = decode1(properties, packed, size, false, size);
    EXPECT_EQ(known.result, UNLZMA_OK) << size;
    EXPECT_EQ(known.out, plain) << size;
    packed = encode(plain, LZMA_FILTER_LZMA1, o, &properties, true);
    Decoded unknown = decode1(properties, packed, UNLZMA_SIZE_UNKNOWN, true, size);
    EXPECT_EQ(unknown.result, UNLZMA_OK) << size;
    EXPECT_EQ(unknown.out, plain) << size;
  }
}

// One stream, then a lie told about it, and what the decoder must answer.
struct Lie {
  const char* what;
  void (*tell)(Bytes& properties, Bytes& packed, uint64_t& size, bool& marker, size_t& room);
  // Only the lie that shrinks the buffer expects sink.out_full.
  bool fills_buffer = false;
};

class LzmaLies : public ::testing::TestWithParam<Lie> {};

TEST_P(LzmaLies, EndWithBadData) {
  Bytes plain = text_data(20000, 7);
  Bytes properties;
  bool marker = true;
  Bytes packed = encode(plain, LZMA_FILTER_LZMA1, Options{}, &properties, marker);
  uint64_t size = plain.size();
  // 100 spare bytes keep the buffer from being the limit unless a lie changes room.
  size_t room = plain.size() + 100;
  GetParam().tell(properties, packed, size, marker, room);
  Decoded d = decode1(properties, packed, size, marker, room);
  EXPECT_EQ(d.result, UNLZMA_BAD_DATA) << GetParam().what;
  EXPECT_EQ(d.full, GetParam().fills_buffer) << GetParam().what;
}

// Byte 225 is one past 224, which is (4 * 5 + 4) * 9 + 8. The range coder's byte 0 must be 0, and
// four 0xFF bytes make the starting code 0xFFFFFFFF, the range's starting value. Other lies drop a
// byte or add one after the marker, move the size one past or one short of the marker, or flip bit
// 0x40 midway.
INSTANTIATE_TEST_SUITE_P(
    EachLie, LzmaLies,
    ::testing::Values(
        Lie{"properties byte past pb 4 (lc 8, lp 4)",
            [](Bytes& p, Bytes&, uint64_t&, bool&, size_t&) { p[0] = 225; }},
        Lie{"range coder not starting with 0",
            [](Bytes&, Bytes& d, uint64_t&, bool&, size_t&) { d[0] = 1; }},
        Lie{"range coder starting at the range's top",
            [](Bytes&, Bytes& d, uint64_t&, bool&, size_t&) { d[1] = d[2] = d[3] = d[4] = 0xFF; }},
        Lie{"data cut short", [](Bytes&, Bytes& d, uint64_t&, bool&, size_t&) { d.pop_back(); }},
        Lie{"data past the end marker",
            [](Bytes&, Bytes& d, uint64_t&, bool&, size_t&) { d.push_back(0); }},
        Lie{"end marker before the known size",
            [](Bytes&, Bytes&, uint64_t& s, bool&, size_t&) { s += 1; }},
        Lie{"a known size the stream runs past",
            [](Bytes&, Bytes&, uint64_t& s, bool& m, size_t&) { s -= 1, m = false; }},
        Lie{"end marker where none is expected",
            [](Bytes&, Bytes&, uint64_t&, bool& m, size_t&) { m = false; }},
        Lie{"more than the caller's buffer holds",
            [](Bytes&, Bytes&, uint64_t& s, bool&, size_t& r) {
              // The size is unknown and the room is one byte short of the 20000 decoded bytes, so
              // the buffer fills before the marker arrives.
              s = UNLZMA_SIZE_UNKNOWN, r = 19999;
            },
            true},
        Lie{"a byte flipped in the middle",
            [](Bytes&, Bytes& d, uint64_t&, bool&, size_t&) { d[d.size() / 2] ^= 0x40; }}));

TEST(Lzma, MarkerExpectedButMissingIsBadData) {
  Bytes plain = text_data(5000, 3), properties;
  Bytes packed = encode(plain, LZMA_FILTER_LZMA1, Options{}, &properties, false);
  // The size is known and a marker is demanded, but the stream stops at that size without one.
  EXPECT_EQ(decode1(properties, packed, plain.size(), true, plain.size()).result, UNLZMA_BAD_DATA);
}

TEST(Lzma, ProbabilitiesThatCannotBeAllocatedAreNoMemory) {
  Bytes plain = text_data(5000, 3), properties;
  Bytes packed = encode(plain, LZMA_FILTER_LZMA1, Options{}, &properties);
  unlzma_release();
  // With the first allocation made to fail, the decoder answers UNLZMA_NO_MEMORY. Once allocations
  // are allowed again, the same stream decodes.
  host_fail_alloc_after(0);
  EXPECT_EQ(decode1(properties, packed, plain.size(), true, plain.size()).result, UNLZMA_NO_MEMORY);
  host_fail_alloc_after(-1);
  EXPECT_EQ(decode1(properties, packed, plain.size(), true, plain.size()).result, UNLZMA_OK);
}

// An LZMA2 stream's chunks: control byte, offset and whole length.
struct Chunk {
  uint8_t control;
  size_t at, length;
};

std::vector<Chunk> chunks_of(const Bytes& s) {
  std::vector<Chunk> out;
  size_t i = 0;
  // Walks chunk headers up to the 0 end byte. LZMA chunks (0x80 and up) have 5 header bytes, plus
  // one for properties from 0xC0, then the packed size stored minus one in bytes 3 and 4. Stored
  // chunks have 3 header bytes, then the data size minus one in bytes 1 and 2. For example, 01 00
  // 01 starts a 5-byte chunk with 2 data bytes.
  while (i < s.size() && s[i] != 0) {
    uint8_t c = s[i];
    size_t length = c >= 0x80 ? 5 + (c >= 0xC0) + (size_t(s[i + 3]) << 8 | s[i + 4]) + 1
                              : 3 + (size_t(s[i + 1]) << 8 | s[i + 2]) + 1;
    out.push_back({c, i, length});
    i += length;
  }
  return out;
}

Bytes part(const Bytes& s, const Chunk& c) {
  return Bytes(s.begin() + long(c.at), s.begin() + long(c.at + c.length));
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A stored chunk of `data` (< 64 KiB); `reset` makes it 0x01.
Bytes stored_chunk(const Bytes& data, bool reset) {
  // Sizes are stored big-endian minus one: {1, 2} with reset becomes 01 00 01 01 02.
  Bytes out{uint8_t(reset ? 1 : 2), uint8_t((data.size() - 1) >> 8), uint8_t(data.size() - 1)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The one LZMA chunk of a small text's LZMA2 stream, which opens with 0xE0 and properties.
Bytes lzma_chunk_of(const Bytes& plain, uint8_t control) {
  Bytes properties;
  Bytes s = encode(plain, LZMA_FILTER_LZMA2, Options{}, &properties);
  std::vector<Chunk> c = chunks_of(s);
  EXPECT_EQ(c.size(), 1u);
  Bytes chunk = part(s, c[0]);
  // The single chunk of a fresh liblzma stream resets everything, so its control has all of the
  // top three bits set.
  EXPECT_EQ(chunk[0] & 0xE0, 0xE0);
  // The low 5 bits, the top of the unpacked size, are kept, while the top 3 bits come from
  // control.
  chunk[0] = uint8_t((chunk[0] & 0x1F) | control);
  if (control < 0xC0) chunk.erase(chunk.begin() + 5);  // no properties byte
  return chunk;
}

const uint8_t DICTIONARY_64K = 10;  // (2 | 0) << (10 / 2 + 11)

TEST(Lzma2, DecodesEveryChunkKind) {
  // Each piece before a chunk that was encoded on its own ends in a 0 byte and a multiple
  // of 16 bytes, as a fresh encoder's context starts.
  Bytes p = noise_data(3008, 1), q1 = text_data(9008, 2), q2 = text_data(7008, 3);
  Bytes q3 = text_data(5008, 4), r = noise_data(2000, 5);
  for (Bytes* piece : {&p, &q1, &q3, &r}) piece->back() = 0;
  // 0x01 stored with reset, 0xC0 new properties, 0xA0 state reset (the same properties),
  // 0x02 stored, 0xE0 everything reset. (0x80, nothing reset, is in liblzma's long
  // streams below.)
  Bytes properties;
  Options small;
  // q2 and q3 are encoded together so liblzma splits them into chunks itself. Its first chunk, a
  // full reset, is turned into 0xA0 below and loses its properties byte, since the 0xC0 chunk
  // before it set the same default properties.
  Bytes both = cat({q2, q3});
  Bytes s23 = encode(both, LZMA_FILTER_LZMA2, small, &properties);
  std::vector<Chunk> c23 = chunks_of(s23);
  Bytes stream = cat({stored_chunk(p, true), lzma_chunk_of(q1, 0xC0)});

  for (const Chunk& c : c23) {
    Bytes chunk = part(s23, c);
    // Only the first chunk of s23 is rewritten; the rest stay as liblzma wrote them.
    if (&c == &c23[0]) {
      chunk[0] = uint8_t((chunk[0] & 0x1F) | 0xA0);
      chunk.erase(chunk.begin() + 5);
    }
    stream = cat({stream, chunk});
  }
  // The second copy of q1 follows a full reset, so it decodes just as it was encoded alone.
  stream = cat({stream, stored_chunk(r, false), lzma_chunk_of(q1, 0xE0), Bytes{0}});
  // The plain text in chunk order is p, q1, q2 and q3, r, then q1 again.
  Bytes plain = cat({p, q1, both, r, q1});
  Decoded d = decode2(DICTIONARY_64K, stream, plain.size(), plain.size());
  EXPECT_EQ(d.result, UNLZMA_OK);
  EXPECT_EQ(d.out, plain);
  // With the size unknown, the 0 end byte alone ends the stream.
  EXPECT_EQ(decode2(DICTIONARY_64K, stream, UNLZMA_SIZE_UNKNOWN, plain.size()).out, plain);
}

TEST(Lzma2, DecodesManyChunksOfLiblzma) {
  // Over 2 MiB of text needs several LZMA chunks; noise makes stored ones.
  Bytes plain = cat({text_data(2500000, 9), noise_data(150000, 2), text_data(100000, 3)});
  Bytes properties;
  Options o;
  o.dictionary = 1u << 20;
  Bytes packed = encode(plain, LZMA_FILTER_LZMA2, o, &properties);
  std::vector<Chunk> chunks = chunks_of(packed);
  bool stored = false, continued = false;
  // Control 2 is a stored chunk without a dictionary reset, and 0x80 to 0xDF is an LZMA chunk that
  // keeps the dictionary.
  for (const Chunk& c : chunks)
    stored |= c.control == 2, continued |= c.control >= 0x80 && c.control < 0xE0;
  EXPECT_TRUE(stored && continued) << "the stream should hold stored and continued chunks";
  Decoded d = decode2(properties[0], packed, plain.size(), plain.size());
  EXPECT_EQ(d.result, UNLZMA_OK);
  // EXPECT_TRUE keeps a mismatch from printing both multi-megabyte vectors.
  EXPECT_TRUE(d.out == plain);
}

struct Lie2 {
  const char* what;
  Bytes (*stream)();
  uint8_t dictionary = DICTIONARY_64K;
};

class Lzma2Lies : public ::testing::TestWithParam<Lie2> {};

Bytes text_stream(Bytes* plain_out = nullptr) {
  Bytes plain = text_data(8000, 1), properties;
  if (plain_out) *plain_out = plain;
  return encode(plain, LZMA_FILTER_LZMA2, Options{}, &properties);
}

TEST_P(Lzma2Lies, EndWithBadData) {
  // The size is unknown and there is 1 MiB of room, so only the stream's contents can make the
  // decode fail.
  Decoded d = decode2(GetParam().dictionary, GetParam().stream(), UNLZMA_SIZE_UNKNOWN, 1 << 20);
  EXPECT_EQ(d.result, UNLZMA_BAD_DATA) << GetParam().what;
}

// 41 is one past 40, the largest dictionary byte LZMA2 allows. Control bytes 3 to 0x7F are
// invalid, and the first chunk must reset the dictionary.
INSTANTIATE_TEST_SUITE_P(
    EachLie, Lzma2Lies,
    ::testing::Values(Lie2{"a dictionary size past 4 GiB", [] { return text_stream(); }, 41},
                      Lie2{"control byte 0x03",
                           [] {
                             return cat({stored_chunk({1, 2}, true), Bytes{3, 0}});
                           }},
                      Lie2{"a stored chunk without the first dictionary reset",
                           [] {
                             return cat({stored_chunk({1, 2}, false), Bytes{0}});
                           }},
                      Lie2{"an LZMA chunk without the first dictionary reset",
                           [] {
                             // 0xC0 sets properties and resets the state but not the dictionary,
                             // which a first chunk must do.
                             return cat({lzma_chunk_of(text_data(100, 1), 0xC0), Bytes{0}});
                           }},
                      Lie2{"an LZMA chunk without properties after a reset",
                           [] {
                             // The stored chunk resets the dictionary but gives no properties, so
                             // the 0xA0 chunk has none to reuse.
                             return cat({stored_chunk({1, 2}, true),
                                         lzma_chunk_of(text_data(100, 1), 0xA0), Bytes{0}});
                           }},
                      Lie2{"properties with lc + lp over 4",
                           [] {
                             Bytes s = text_stream();
                             // Byte 5 is the first chunk's properties byte, after its control and
                             // four size bytes; 13 = 4 + 9 * 1.
                             s[5] = 4 + 9 * 1;  // lc 4, lp 1
                             return s;
                           }},
                      Lie2{"properties past pb 4",
                           [] {
                             Bytes s = text_stream();
                             s[5] = 225;
                             return s;
                           }},
                      Lie2{"a chunk longer than the data",
                           [] {
                             Bytes s = text_stream();
                             // Dropping the last 10 bytes leaves the first chunk's declared packed
                             // length running past the data.
                             s.resize(s.size() - 10);
                             return s;
                           }},
                      Lie2{"a packed size longer than the chunk's range coder takes",
                           [] {
                             Bytes s = text_stream();
                             s.pop_back();  // the end byte
                             // The packed size, stored minus one, is read as the real size and
                             // written back, so the field is now one larger. One 0 fills that
                             // extra byte and the next restores the end byte, so the range coder
                             // finishes a byte before the chunk does.
                             uint32_t packed = (uint32_t(s[3]) << 8 | s[4]) + 1;
                             s[3] = uint8_t(packed >> 8), s[4] = uint8_t(packed);
                             s.push_back(0);
                             s.push_back(0);
                             return s;
                           }},
                      Lie2{"no end byte",
                           [] {
                             Bytes s = text_stream();
                             s.pop_back();
                             return s;
                           }},
                      Lie2{"data behind the end byte",
                           [] {
                             return cat({text_stream(), Bytes{0}});
                           }},
                      Lie2{"a distance before the dictionary reset",
                           [] {
                             // Noise, then the same noise: liblzma stores the first 60 KB and codes
                             // the rest in an LZMA chunk whose matches reach into them. A
                             // dictionary reset in front of that chunk makes them point before the
                             // start.
                             Bytes p = noise_data(100000, 3);
                             Options o;
                             o.dictionary = 1u << 20;
                             Bytes properties;
                             Bytes s = encode(cat({p, p}), LZMA_FILTER_LZMA2, o, &properties);
                             std::vector<Chunk> c = chunks_of(s);
                             // The stream must be a stored chunk with a dictionary reset, then an
                             // LZMA chunk with new properties but no dictionary reset. OR-ing 0xE0
                             // into that chunk's control adds the reset.
                             EXPECT_TRUE(c.size() == 2 && c[0].control == 1 &&
                                         (c[1].control & 0xE0) == 0xC0);
                             s[c[1].at] |= 0xE0;
                             return s;
                           },
                           18}));

TEST(Lzma2, SizesThatDisagreeWithTheStreamAreBadData) {
  Bytes plain;
  Bytes s = text_stream(&plain);
  // One more or one fewer than the decoded size is bad data, while the exact size decodes even
  // into a buffer of exactly that size.
  EXPECT_EQ(decode2(DICTIONARY_64K, s, plain.size() + 1, 1 << 20).result, UNLZMA_BAD_DATA);
  EXPECT_EQ(decode2(DICTIONARY_64K, s, plain.size() - 1, 1 << 20).result, UNLZMA_BAD_DATA);
  EXPECT_EQ(decode2(DICTIONARY_64K, s, plain.size(), plain.size()).result, UNLZMA_OK);
}

}  // namespace
