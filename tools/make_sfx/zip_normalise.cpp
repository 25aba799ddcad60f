// The rewrite walks the central directory, the one record every writer completes, and
// copies each entry's local header, name, data and the extra fields other than Zip64's
// in the order the entries lie in the file. Encrypted entries with a descriptor keep flag
// bit 3 and get a descriptor with its signature back: with bit 3 the password check
// compares the high byte of the time instead of the CRC's, so clearing the bit would
// make every right password fail. Values that need Zip64 get it back as the builder
// writes it (zip64_write.h), and only those.
#include "make_sfx/zip_normalise.h"

#include <algorithm>
#include <string>

#include "make_sfx/failure.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/zip64_write.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_reader.h"

namespace {

const uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
const uint16_t VERSION_DEFLATE = 20;
const size_t COPY_CHUNK = size_t(1) << 20;

struct Directory {
  uint64_t offset;
  uint64_t entries;
  uint64_t end;       // the plain end record, whose comment is kept
  bool zip64;         // a Zip64 end record and locator precede it
};

// One central directory header with the values a Zip64 extra field stands in for.
struct CentralEntry {
  CentralHeader header;
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t local_offset;
  bool zip64_extra;
};

Bytes without_zip64_extra(const Bytes& extra) {
  Bytes kept;
  uint64_t at = 0, end = extra.size();
  while (at + 4 <= end) {
    uint64_t block = std::min<uint64_t>(4 + uint64_t(get16(extra, at + 2)), end - at);
    if (get16(extra, at) != EXTRA_ZIP64) kept.insert(kept.end(), extra.begin() + at, extra.begin() + at + block);
    at += block;
  }
  return kept;
}

bool read_directory(const ZipInput& in, Directory& dir) {
  dir.end = find_end_record(in);
  EndRecord end = read_end_record(in, dir.end);
  // A part of a split set: its offsets count in other files, and check_archive says so.
  if (end.disk != 0 || end.central_disk != 0) return false;
  Zip64Locator locator;
  dir.zip64 = read_zip64_locator(in, dir.end, locator);
  if (!dir.zip64) {
    dir.offset = end.central_offset;
    dir.entries = end.entries;
    return true;
  }
  Zip64EndRecord record;
  uint64_t size;
  if (!read_zip64_end_record(in, locator.end_offset, record, size)) return false;
  dir.entries = record.entries;
  dir.offset = record.central_offset;
  return true;
}

// The Zip64 block holds, in this order, each value whose 32-bit field is all ones.
void resolve_zip64(const Bytes& extra, uint64_t data, uint64_t length, CentralEntry& e) {
  uint64_t* values[] = {&e.uncompressed, &e.compressed, &e.local_offset};
  for (uint64_t* v : values) {
    if (*v != ZIP64_MARK32) continue;
    if (length < 8) refuse("entry \"" + e.header.name + "\": its Zip64 extra field is too short");
    *v = get64(extra, data);
    data += 8;
    length -= 8;
  }
}

bool read_central(const ZipInput& in, const Directory& dir, std::vector<CentralEntry>& entries) {
  if (dir.offset > dir.end) return false;
  Bytes directory = input_bytes(in, dir.offset, dir.end - dir.offset);
  uint64_t at = 0;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    CentralEntry e;
    uint64_t size;
    if (parse_central_header(directory, at, e.header, size) != RECORD_OK) return false;
    e.compressed = e.header.compressed;
    e.uncompressed = e.header.uncompressed;
    e.local_offset = e.header.local_offset;
    uint64_t data, length;
    e.zip64_extra = find_extra_field(e.header.extra, 0, e.header.extra.size(), EXTRA_ZIP64, data, length);
    if (e.zip64_extra) resolve_zip64(e.header.extra, data, length, e);
    entries.push_back(e);
    at += size;
  }
  return true;
}

// An entry the stub cannot read as it lies: Zip64 framing, a local header that leaves
// CRC and sizes to the descriptor, or a descriptor without the signature the stub expects.
bool local_needs_rewrite(const ZipInput& in, const CentralEntry& e) {
  LocalHeader h;
  if (read_local_header(in, e.local_offset, h) != RECORD_OK) return false;
  uint64_t data, length;
  if (find_extra_field(h.extra, 0, h.extra.size(), EXTRA_ZIP64, data, length)) return true;
  if (!(h.flags & FLAG_DESCRIPTOR)) return false;
  uint64_t data_at = e.local_offset + LOCAL_HEADER_SIZE + h.name.size() + h.extra.size();
  return h.crc != e.header.crc || h.compressed != e.compressed || h.uncompressed != e.uncompressed ||
         !input_has_sig(in, data_at + e.compressed, SIG_DESCRIPTOR);
}

uint16_t plain_version(uint16_t needed, bool zip64) {
  if (zip64) return VERSION_ZIP64;
  return needed == VERSION_ZIP64 ? VERSION_DEFLATE : needed;
}

bool keeps_descriptor(uint16_t local_flags) {
  return (local_flags & FLAG_ENCRYPTED) && (local_flags & FLAG_DESCRIPTOR);
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

void put(Spill& out, const Bytes& bytes) { spill_write(out, bytes.data(), bytes.size()); }

// Appends the entry's local header, name, extra field, data and, if kept, its descriptor;
// answers the local header's flags as they came.
uint16_t copy_local_entry(const ZipInput& in, const CentralEntry& e, Spill& out) {
  const std::string& name = e.header.name;
  LocalHeader h;
  RecordRead read = read_local_header(in, e.local_offset, h);
  if (read == RECORD_MISSING)
    refuse("entry \"" + name + "\": no local header at offset " + std::to_string(e.local_offset));
  uint64_t data = e.local_offset + LOCAL_HEADER_SIZE + h.name.size() + h.extra.size();
  if (read != RECORD_OK || data > input_size(in) || e.compressed > input_size(in) - data)
    refuse("entry \"" + name + "\": its data runs past the end of the archive");
  uint16_t came = h.flags;
  bool descriptor = keeps_descriptor(h.flags);
  if (!descriptor) h.flags &= uint16_t(~FLAG_DESCRIPTOR);
  bool zip64 = sizes_need_zip64(e.compressed, e.uncompressed);
  h.version_needed = plain_version(h.version_needed, zip64);
  h.crc = e.header.crc;
  h.compressed = zip64 ? ZIP64_MARK32 : uint32_t(e.compressed);
  h.uncompressed = zip64 ? ZIP64_MARK32 : uint32_t(e.uncompressed);
  h.extra = joined(zip64_local_field(e.uncompressed, e.compressed), without_zip64_extra(h.extra));
  put(out, local_header_bytes(h));
  Bytes chunk(size_t(std::min<uint64_t>(e.compressed, COPY_CHUNK)));
  for (uint64_t at = data, left = e.compressed; left > 0;) {
    size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
    input_read(in, at, chunk.data(), n);
    spill_write(out, chunk.data(), n);
    at += n;
    left -= n;
  }
  if (descriptor) {
    Bytes d;
    append32(d, SIG_DESCRIPTOR);
    append32(d, e.header.crc);
    for (uint64_t size : {e.compressed, e.uncompressed}) {
      append32(d, uint32_t(size));
      if (zip64) append32(d, uint32_t(size >> 32));
    }
    put(out, d);
  }
  return came;
}

void copy_central_entry(const CentralEntry& e, uint64_t local_offset, uint16_t local_flags,
                        Spill& out) {
  CentralHeader h = e.header;
  h.extra = joined(zip64_central_field(e.uncompressed, e.compressed, local_offset),
                   without_zip64_extra(h.extra));
  if (!keeps_descriptor(local_flags)) h.flags &= uint16_t(~FLAG_DESCRIPTOR);
  h.version_needed = plain_version(h.version_needed, sizes_need_zip64(e.compressed, e.uncompressed));
  h.compressed = field32(e.compressed);
  h.uncompressed = field32(e.uncompressed);
  h.disk = 0;  // the disk it starts on: the only one
  h.local_offset = field32(local_offset);
  put(out, central_header_bytes(h));
}

// The end records, a Zip64 end record and its locator where needed, for a directory that
// ends at `at`.
Bytes end_records(uint64_t entries, uint64_t central, uint64_t at, const Bytes& comment) {
  Bytes end;
  append_end_records(end, entries, central, at - central, comment.data(), uint16_t(comment.size()));
  // Made on their own, the locator points at 0: the Zip64 end record is at `at`.
  if (end.size() > END_RECORD_SIZE + comment.size())
    put64(end, end.size() - END_RECORD_SIZE - comment.size() - ZIP64_LOCATOR_SIZE + LOCATOR_OFFSET_AT, at);
  return end;
}

void rewrite(const ZipInput& in, const Directory& dir, const std::vector<CentralEntry>& entries,
             Spill& out) {
  std::vector<size_t> by_offset(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) by_offset[i] = i;
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](size_t a, size_t b) {
    return entries[a].local_offset < entries[b].local_offset;
  });
  std::vector<uint64_t> new_offset(entries.size());
  std::vector<uint16_t> local_flags(entries.size());
  for (size_t i : by_offset) {
    new_offset[i] = out.size;
    local_flags[i] = copy_local_entry(in, entries[i], out);
  }
  uint64_t central = out.size;
  for (size_t i = 0; i < entries.size(); ++i)
    copy_central_entry(entries[i], new_offset[i], local_flags[i], out);
  put(out, end_records(entries.size(), central, out.size, read_end_record(in, dir.end).comment));
}

}  // namespace

bool normalise_archive(ZipInput& in, const std::string& spill_beside) {
  // Left to check_archive, which says what each of them is.
  if (input_has_sig(in, 0, SIG_DESCRIPTOR)) return false;
  Directory dir;
  std::vector<CentralEntry> entries;
  if (!read_directory(in, dir) || !read_central(in, dir, entries)) return false;
  bool needed = dir.zip64;
  for (const CentralEntry& e : entries)
    needed = needed || e.zip64_extra || local_needs_rewrite(in, e);
  if (!needed) return false;
  Spill out = spill_create(spill_beside);
  rewrite(in, dir, entries, out);
  input_replace(in, out.fd, out.size);
  return true;
}
