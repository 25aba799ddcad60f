/*
 * Serialises the parts of a 7z archive: the signature header, the plain header with its stream,
 * folder, substream and file properties, and the encoded header that points at a packed header
 * block. Numbers take 7z's variable-length form from put_number, names are UTF-16LE, and times are
 * Windows FILETIME from filetime_of. seven_header and seven_encoded_header share put_streams and
 * differ in the pack offset and in whether block CRCs are written.
 */
#include "make_sfx/sevenz_header.h"

#include <zlib.h>

#include "make_sfx/utf8.h"
#include "base/sevenz_ids.h"

namespace {

const uint8_t SIGNATURE[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
const uint8_t VERSION_MINOR = 4;
const uint8_t CODER_HAS_PROPERTIES = 0x20;
const uint8_t ALL_DEFINED = 1;
const uint8_t NOT_EXTERNAL = 0;
const int64_t FILETIME_1970 = 11644473600;  // seconds from 1601 to 1970
const uint64_t FILETIME_STEPS = 10000000;   // 100 ns steps a second

void append64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes bit_vector(const std::vector<bool>& bits) {
  // Bits are packed from the high bit down, so {1, 0, 1} gives the single byte 0xA0.
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

void put_property(Bytes& out, uint8_t id, const Bytes& data) {
  out.push_back(id);
  put_number(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

void put_crcs(Bytes& out, const std::vector<uint32_t>& crcs) {
  out.push_back(ID_CRC);
  out.push_back(ALL_DEFINED);
  for (uint32_t crc : crcs) append32(out, crc);
}

void put_folder(Bytes& out, const SevenBlock& b) {
  put_number(out, b.coders.size());
  for (const SevenCoder& c : b.coders) {
    // The flag byte holds the ID's length, with 0x20 added when properties follow.
    out.push_back(uint8_t(c.id.size() | (c.properties.empty() ? 0 : CODER_HAS_PROPERTIES)));
    out.insert(out.end(), c.id.begin(), c.id.end());
    if (c.properties.empty()) continue;
    put_number(out, c.properties.size());
    out.insert(out.end(), c.properties.begin(), c.properties.end());
  }
  // Coder i + 1 reads (its input stream i + 1) what coder i gives (its output stream i).
  for (size_t i = 0; i + 1 < b.coders.size(); ++i) {
    put_number(out, i + 1);
    put_number(out, i);
  }
}

// Pack info and unpack info of `blocks`, packed streams from `pack_at` on.
void put_streams(Bytes& out, const std::vector<SevenBlock>& blocks, uint64_t pack_at,
                 const std::vector<uint32_t>& block_crcs) {
  out.push_back(ID_PACK_INFO);
  put_number(out, pack_at);
  put_number(out, blocks.size());
  out.push_back(ID_SIZE);
  for (const SevenBlock& b : blocks) put_number(out, b.pack_size);
  out.push_back(ID_END);
  out.push_back(ID_UNPACK_INFO);
  out.push_back(ID_FOLDER);
  put_number(out, blocks.size());
  out.push_back(NOT_EXTERNAL);
  for (const SevenBlock& b : blocks) put_folder(out, b);
  out.push_back(ID_UNPACK_SIZE);
  for (const SevenBlock& b : blocks)
    for (uint64_t size : b.out_sizes) put_number(out, size);
  // Only the encoded header's block carries a block CRC; the main header leaves checking to each
  // file's CRC in the substreams.
  if (!block_crcs.empty()) put_crcs(out, block_crcs);
  out.push_back(ID_END);
}

void put_substreams(Bytes& out, const std::vector<SevenBlock>& blocks) {
  out.push_back(ID_SUBSTREAMS);
  out.push_back(ID_NUM_UNPACK_STREAMS);
  for (const SevenBlock& b : blocks) put_number(out, b.file_sizes.size());
  out.push_back(ID_SIZE);
  for (const SevenBlock& b : blocks)
    for (size_t i = 0; i + 1 < b.file_sizes.size(); ++i) put_number(out, b.file_sizes[i]);
  std::vector<uint32_t> crcs;
  for (const SevenBlock& b : blocks) crcs.insert(crcs.end(), b.file_crcs.begin(), b.file_crcs.end());
  put_crcs(out, crcs);
  out.push_back(ID_END);
}

}  // namespace

void put_utf16_text(Bytes& out, const std::string& text) {
  for (char16_t unit : to_utf16(text)) append16(out, uint16_t(unit));
}

namespace {

void put_files(Bytes& out, const std::vector<SevenItem>& items) {
  out.push_back(ID_FILES);
  put_number(out, items.size());
  std::vector<bool> empty, empty_file;
  for (const SevenItem& item : items) {
    empty.push_back(item.empty);
    if (item.empty) empty_file.push_back(!item.folder);
  }
  // Both vectors are written only when some item is empty. The empty-file vector has one bit per
  // empty item, set for files and clear for folders.
  if (!empty_file.empty()) {
    put_property(out, ID_EMPTY_STREAM, bit_vector(empty));
    put_property(out, ID_EMPTY_FILE, bit_vector(empty_file));
  }
  Bytes names{NOT_EXTERNAL}, times{ALL_DEFINED, NOT_EXTERNAL}, attributes{ALL_DEFINED, NOT_EXTERNAL};
  for (const SevenItem& item : items) {
    put_utf16_text(names, item.name);
    // A 16-bit zero ends each name.
    append16(names, 0);
    append64(times, item.filetime);
    append32(attributes, item.attributes);
  }
  put_property(out, ID_NAME, names);
  put_property(out, ID_MTIME, times);
  put_property(out, ID_ATTRIBUTES, attributes);
  out.push_back(ID_END);
}

}  // namespace

void put_number(Bytes& out, uint64_t value) {
  // n extra bytes hold the low 8n bits; the first byte has n high 1 bits, then the rest.
  int n = 0;
  while (n < 8 && value >= (uint64_t(1) << (7 * (n + 1)))) ++n;
  if (n == 8) {
    out.push_back(0xFF);
    append64(out, value);
    return;
  }
  // 0xFF00 >> n leaves n high 1 bits in the low byte, for example 0x80 for n = 1.
  uint8_t mask = uint8_t(0xFF00 >> n);
  out.push_back(uint8_t(mask | (value >> (8 * n))));
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

Bytes seven_header(const std::vector<SevenBlock>& blocks, const std::vector<SevenItem>& items) {
  Bytes out{ID_HEADER};
  if (!blocks.empty()) {
    out.push_back(ID_MAIN_STREAMS);
    // Main streams start at pack offset 0, right after the signature header.
    put_streams(out, blocks, 0, {});
    put_substreams(out, blocks);
    out.push_back(ID_END);
  }
  if (!items.empty()) put_files(out, items);
  out.push_back(ID_END);
  return out;
}

Bytes seven_encoded_header(const SevenBlock& block, uint64_t pack_at, uint32_t crc) {
  Bytes out{ID_ENCODED_HEADER};
  put_streams(out, {block}, pack_at, {crc});
  out.push_back(ID_END);
  return out;
}

Bytes seven_signature(uint64_t offset, uint64_t size, uint32_t crc) {
  Bytes out(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
  // Version 0.4, then the CRC-32 of the 20 bytes that follow (the next header's offset, size and
  // CRC), making 32 bytes in all.
  out.push_back(0);
  out.push_back(VERSION_MINOR);
  Bytes start;
  append64(start, offset);
  append64(start, size);
  append32(start, crc);
  append32(out, uint32_t(crc32_z(0, start.data(), start.size())));
  out.insert(out.end(), start.begin(), start.end());
  return out;
}

uint64_t filetime_of(int64_t unix_seconds) {
  int64_t since_1601 = unix_seconds + FILETIME_1970;
  // Times before 1601 become 0; Unix time 0 gives 11644473600 × 10^7.
  return since_1601 < 0 ? 0 : uint64_t(since_1601) * FILETIME_STEPS;
}
