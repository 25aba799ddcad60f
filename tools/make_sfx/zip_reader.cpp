/*
 * Reads and writes the ZIP records declared in the header. Each reader takes a caller-given offset
 * in a ZipInput, or in central-directory bytes already in memory. It pulls every fixed field from
 * its offset, then the name, extra and comment bytes behind it. Each writer appends the same
 * fields in the same order and takes the stored lengths from the strings themselves.
 * find_end_record gives the offset that read_end_record reads and that read_zip64_locator looks
 * before; the locator's offset then leads to read_zip64_end_record.
 */
#include "make_sfx/zip_reader.h"

#include <algorithm>

#include "make_sfx/failure.h"

namespace {

// The fixed fields of each record, where the application note places them.
enum : uint32_t {
  // Offsets from the start of each record's signature; the writers below do not use them but
  // append fields in this same order.
  LOCAL_VERSION_AT = 4,
  LOCAL_FLAGS_AT = 6,
  LOCAL_METHOD_AT = 8,
  LOCAL_TIME_AT = 10,
  LOCAL_DATE_AT = 12,
  LOCAL_CRC_AT = 14,
  LOCAL_COMPRESSED_AT = 18,
  LOCAL_UNCOMPRESSED_AT = 22,
  LOCAL_NAME_LENGTH_AT = 26,
  LOCAL_EXTRA_LENGTH_AT = 28,
  CENTRAL_MADE_BY_AT = 4,
  CENTRAL_VERSION_AT = 6,
  CENTRAL_FLAGS_AT = 8,
  CENTRAL_METHOD_AT = 10,
  CENTRAL_TIME_AT = 12,
  CENTRAL_DATE_AT = 14,
  CENTRAL_CRC_AT = 16,
  CENTRAL_NAME_LENGTH_AT = 28,
  CENTRAL_EXTRA_LENGTH_AT = 30,
  CENTRAL_COMMENT_LENGTH_AT = 32,
  CENTRAL_INTERNAL_AT = 36,
  CENTRAL_EXTERNAL_AT = 38,
  END_ENTRIES_AT = 10,
  END_CENTRAL_SIZE_AT = 12,
  END_COMMENT_LENGTH_AT = 20,
  ZIP64_END_SIZE_AT = 4,  // the record's size after this field
  // So a Zip64 end record's whole size is 12 plus its declared size: a 56-byte record declares 44.
  ZIP64_END_HEAD = 12,    // signature and size field
  ZIP64_END_MADE_BY_AT = 12,
  ZIP64_END_VERSION_AT = 14,
  ZIP64_END_ENTRIES_AT = 32,
  ZIP64_END_CENTRAL_SIZE_AT = 40,
  LOCATOR_END_DISK_AT = 4,
};

// The caller must already know that `at + n` lies inside `b`; nothing is checked here.
std::string text_at(const Bytes& b, uint64_t at, uint64_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), size_t(n));
}

Bytes bytes_at(const Bytes& b, uint64_t at, uint64_t n) {
  // Same precondition as text_at; the casts turn the offsets into iterator distances.
  return Bytes(b.begin() + long(at), b.begin() + long(at + n));
}

void append(Bytes& out, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

void append64(Bytes& out, uint64_t v) {
  // The low 32 bits come first, so 0x100000002 is written as 2, then 1.
  append32(out, uint32_t(v));
  append32(out, uint32_t(v >> 32));
}

}  // namespace

RecordRead read_local_header(const ZipInput& in, uint64_t at, LocalHeader& h) {
  Bytes b(LOCAL_HEADER_SIZE);
  // A missing signature and a short read of the 30 fixed bytes both count as MISSING, never
  // TRUNCATED.
  if (!input_has_sig(in, at, SIG_LOCAL) || !input_read(in, at, b.data(), b.size()))
    return RECORD_MISSING;
  h.version_needed = get16(b, LOCAL_VERSION_AT);
  h.flags = get16(b, LOCAL_FLAGS_AT);
  h.method = get16(b, LOCAL_METHOD_AT);
  h.time = get16(b, LOCAL_TIME_AT);
  h.date = get16(b, LOCAL_DATE_AT);
  h.crc = get32(b, LOCAL_CRC_AT);
  h.compressed = get32(b, LOCAL_COMPRESSED_AT);
  h.uncompressed = get32(b, LOCAL_UNCOMPRESSED_AT);
  uint16_t name_length = get16(b, LOCAL_NAME_LENGTH_AT);
  // Name and extra are fetched in one read. For example, a 5-byte name and a 9-byte extra give 14
  // bytes from at+30, and the size check below catches a shorter result.
  Bytes rest = input_bytes(in, at + LOCAL_HEADER_SIZE, name_length + get16(b, LOCAL_EXTRA_LENGTH_AT));
  if (rest.size() != size_t(name_length) + get16(b, LOCAL_EXTRA_LENGTH_AT)) return RECORD_TRUNCATED;
  h.name = text_at(rest, 0, name_length);
  h.extra = Bytes(rest.begin() + name_length, rest.end());
  return RECORD_OK;
}

RecordRead parse_central_header(const Bytes& directory, uint64_t at, CentralHeader& h,
                                uint64_t& size) {
  // Only an absent or different signature is MISSING; a signature with fewer than 46 bytes behind
  // it is TRUNCATED.
  if (!has_bytes(directory, at, 4) || get32(directory, at) != SIG_CENTRAL) return RECORD_MISSING;
  if (!has_bytes(directory, at, CENTRAL_HEADER_SIZE)) return RECORD_TRUNCATED;
  auto field16 = [&](uint32_t offset) { return get16(directory, at + offset); };
  auto field32 = [&](uint32_t offset) { return get32(directory, at + offset); };
  uint16_t name_length = field16(CENTRAL_NAME_LENGTH_AT);
  uint16_t extra_length = field16(CENTRAL_EXTRA_LENGTH_AT);
  uint16_t comment_length = field16(CENTRAL_COMMENT_LENGTH_AT);
  // Gives the step to the next header, for example 46 + name 10 + extra 20 + comment 0 = 76. It is
  // summed in 64 bits so the lengths cannot wrap.
  size = CENTRAL_HEADER_SIZE + uint64_t(name_length) + extra_length + comment_length;
  if (!has_bytes(directory, at, size)) return RECORD_TRUNCATED;
  h.made_by = field16(CENTRAL_MADE_BY_AT);
  h.version_needed = field16(CENTRAL_VERSION_AT);
  h.flags = field16(CENTRAL_FLAGS_AT);
  h.method = field16(CENTRAL_METHOD_AT);
  h.time = field16(CENTRAL_TIME_AT);
  h.date = field16(CENTRAL_DATE_AT);
  h.crc = field32(CENTRAL_CRC_AT);
  h.compressed = field32(CENTRAL_COMPRESSED_AT);
  h.uncompressed = field32(CENTRAL_UNCOMPRESSED_AT);
  h.disk = field16(CENTRAL_DISK_AT);
  h.internal_attributes = field16(CENTRAL_INTERNAL_AT);
  h.external_attributes = field32(CENTRAL_EXTERNAL_AT);
  h.local_offset = field32(CENTRAL_OFFSET_AT);
  // Name, extra and comment follow one another directly behind the 46 fixed bytes.
  uint64_t name = at + CENTRAL_NAME_AT;
  h.name = text_at(directory, name, name_length);
  h.extra = bytes_at(directory, name + name_length, extra_length);
  h.comment = bytes_at(directory, name + name_length + extra_length, comment_length);
  return RECORD_OK;
}

EndRecord read_end_record(const ZipInput& in, uint64_t at) {
  // There is no signature check here; the comment is read from the 22nd byte on, with the length
  // taken from the record.
  Bytes b = input_bytes(in, at, END_RECORD_SIZE);
  EndRecord r;
  r.disk = get16(b, END_THIS_DISK_AT);
  r.central_disk = get16(b, END_CENTRAL_DISK_AT);
  r.disk_entries = get16(b, END_DISK_ENTRIES_AT);
  r.entries = get16(b, END_ENTRIES_AT);
  r.central_size = get32(b, END_CENTRAL_SIZE_AT);
  r.central_offset = get32(b, END_CENTRAL_OFFSET_AT);
  r.comment = input_bytes(in, at + END_RECORD_SIZE, get16(b, END_COMMENT_LENGTH_AT));
  return r;
}

bool read_zip64_locator(const ZipInput& in, uint64_t end, Zip64Locator& locator) {
  // The locator is the 20 bytes directly before the end record; the `end < 20` test keeps the
  // subtraction from wrapping.
  if (end < ZIP64_LOCATOR_SIZE || !input_has_sig(in, end - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR))
    return false;
  Bytes b = input_bytes(in, end - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
  locator.end_disk = get32(b, LOCATOR_END_DISK_AT);
  locator.end_offset = get64(b, LOCATOR_OFFSET_AT);
  locator.total_disks = get32(b, LOCATOR_TOTAL_DISKS_AT);
  return true;
}

bool read_zip64_end_record(const ZipInput& in, uint64_t at, Zip64EndRecord& r, uint64_t& size) {
  Bytes b = input_bytes(in, at, ZIP64_END_RECORD_SIZE);
  // Fails only when nothing could be read or the signature differs.
  if (b.empty() || get32(b, 0) != SIG_ZIP64_END) return false;
  uint64_t declared = get64(b, ZIP64_END_SIZE_AT);
  // Saturates at UINT64_MAX instead of wrapping when the declared size is near 2^64.
  size = declared > UINT64_MAX - ZIP64_END_HEAD ? UINT64_MAX : ZIP64_END_HEAD + declared;
  r.made_by = get16(b, ZIP64_END_MADE_BY_AT);
  r.version_needed = get16(b, ZIP64_END_VERSION_AT);
  r.disk = get32(b, ZIP64_END_THIS_DISK_AT);
  r.central_disk = get32(b, ZIP64_END_CENTRAL_DISK_AT);
  r.disk_entries = get64(b, ZIP64_END_DISK_ENTRIES_AT);
  r.entries = get64(b, ZIP64_END_ENTRIES_AT);
  r.central_size = get64(b, ZIP64_END_CENTRAL_SIZE_AT);
  r.central_offset = get64(b, ZIP64_END_CENTRAL_OFFSET_AT);
  r.extensible.clear();
  // Data of other tools is read only when the record is longer than 56 bytes and the excess is no
  // larger than the whole input; otherwise it stays empty and the read still succeeds. For
  // example, a declared size of 60 gives size 72 and 16 bytes read from at+56.
  if (size > ZIP64_END_RECORD_SIZE && size - ZIP64_END_RECORD_SIZE <= input_size(in))
    r.extensible = input_bytes(in, at + ZIP64_END_RECORD_SIZE, size - ZIP64_END_RECORD_SIZE);
  return true;
}

Bytes local_header_bytes(const LocalHeader& h) {
  Bytes b;
  append32(b, SIG_LOCAL);
  append16(b, h.version_needed);
  append16(b, h.flags);
  append16(b, h.method);
  append16(b, h.time);
  append16(b, h.date);
  append32(b, h.crc);
  append32(b, h.compressed);
  append32(b, h.uncompressed);
  // The lengths come from the current name and extra, so an edited extra field writes its new
  // length.
  append16(b, uint16_t(h.name.size()));
  append16(b, uint16_t(h.extra.size()));
  append(b, h.name.data(), h.name.size());
  append(b, h.extra.data(), h.extra.size());
  return b;
}

// Uses the field order parse_central_header reads, so the disk lands at 34 and the offset at 42.
Bytes central_header_bytes(const CentralHeader& h) {
  Bytes b;
  append32(b, SIG_CENTRAL);
  append16(b, h.made_by);
  append16(b, h.version_needed);
  append16(b, h.flags);
  append16(b, h.method);
  append16(b, h.time);
  append16(b, h.date);
  append32(b, h.crc);
  append32(b, h.compressed);
  append32(b, h.uncompressed);
  append16(b, uint16_t(h.name.size()));
  append16(b, uint16_t(h.extra.size()));
  append16(b, uint16_t(h.comment.size()));
  append16(b, h.disk);
  append16(b, h.internal_attributes);
  append32(b, h.external_attributes);
  append32(b, h.local_offset);
  append(b, h.name.data(), h.name.size());
  append(b, h.extra.data(), h.extra.size());
  append(b, h.comment.data(), h.comment.size());
  return b;
}

Bytes end_record_bytes(const EndRecord& r) {
  Bytes b;
  append32(b, SIG_END);
  append16(b, r.disk);
  append16(b, r.central_disk);
  append16(b, r.disk_entries);
  append16(b, r.entries);
  append32(b, r.central_size);
  append32(b, r.central_offset);
  append16(b, uint16_t(r.comment.size()));
  append(b, r.comment.data(), r.comment.size());
  return b;
}

Bytes zip64_end_bytes(const Zip64EndRecord& r, const Zip64Locator& locator) {
  Bytes b;
  append32(b, SIG_ZIP64_END);
  // The declared size leaves out the 12-byte head: 44 plus the extensible bytes, as
  // read_zip64_end_record expects.
  append64(b, ZIP64_END_RECORD_SIZE - ZIP64_END_HEAD + r.extensible.size());
  append16(b, r.made_by);
  append16(b, r.version_needed);
  append32(b, r.disk);
  append32(b, r.central_disk);
  append64(b, r.disk_entries);
  append64(b, r.entries);
  append64(b, r.central_size);
  append64(b, r.central_offset);
  append(b, r.extensible.data(), r.extensible.size());
  // The locator follows the record directly; an end record appended next therefore sits right
  // after it, where read_zip64_locator looks.
  append32(b, SIG_ZIP64_LOCATOR);
  append32(b, locator.end_disk);
  append64(b, locator.end_offset);
  append32(b, locator.total_disks);
  return b;
}

uint64_t find_end_record(const ZipInput& in) {
  uint64_t size = input_size(in);
  if (size < END_RECORD_SIZE) refuse("the input is not a ZIP file (too short)");
  // Searches the last 22 + 65535 bytes, or the whole input when it is shorter.
  uint64_t lowest = size >= END_RECORD_SIZE + MAX_COMMENT_LENGTH ? size - END_RECORD_SIZE - MAX_COMMENT_LENGTH : 0;
  Bytes tail = input_bytes(in, lowest, size - lowest);
  // Scans backward from the last offset where 22 bytes fit; `at-- > 0` tests before decrementing,
  // so offset 0 is tried too. For a 100-byte input whose end record has no comment, the match is
  // at 78.
  for (uint64_t at = tail.size() - END_RECORD_SIZE + 1; at-- > 0;) {
    if (get32(tail, at) == SIG_END &&
        lowest + at + END_RECORD_SIZE + get16(tail, at + END_COMMENT_LENGTH_AT) == size)
      return lowest + at;
  }
  refuse("the input is not a ZIP file (no end-of-central-directory record at its end)");
}

bool find_extra_field(const Bytes& extra, uint64_t at, uint64_t length, uint16_t id, uint64_t& data,
                      uint64_t& data_length) {
  // Each block is a 2-byte id, a 2-byte data length and the data. The walk stops once fewer than 4
  // bytes remain before `end`.
  for (uint64_t end = at + length; at + 4 <= end; at += 4 + uint64_t(get16(extra, at + 2))) {
    if (get16(extra, at) == id) {
      data = at + 4;
      // A declared length that runs past the extra field is cut to its end.
      data_length = std::min<uint64_t>(get16(extra, at + 2), end - data);
      return true;
    }
  }
  return false;
}
