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

namespace {

const uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
const uint16_t VERSION_DEFLATE = 20;
const uint64_t ZIP64_END_MIN_SIZE = 56;

struct Directory {
  uint64_t offset;
  uint64_t entries;
  uint64_t end;       // the plain end record, whose comment is kept
  bool zip64;         // a Zip64 end record and locator precede it
};

// One central directory header with the values a Zip64 extra field stands in for.
struct CentralEntry {
  uint64_t at;
  uint64_t record_size;
  std::string name;
  uint16_t flags;
  uint32_t crc;
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t local_offset;
  bool zip64_extra;
};

bool is_sig(const Bytes& zip, uint64_t at, uint32_t sig) {
  return has_bytes(zip, at, 4) && get32(zip, at) == sig;
}

Bytes without_zip64_extra(const Bytes& zip, uint64_t at, uint64_t length) {
  Bytes kept;
  uint64_t end = at + length;
  while (at + 4 <= end) {
    uint64_t block = std::min<uint64_t>(4 + uint64_t(get16(zip, at + 2)), end - at);
    if (get16(zip, at) != EXTRA_ZIP64) kept.insert(kept.end(), zip.begin() + at, zip.begin() + at + block);
    at += block;
  }
  return kept;
}

bool read_directory(const Bytes& zip, Directory& dir) {
  dir.end = find_end_record(zip);
  // A part of a split set: its offsets count in other files, and check_archive says so.
  if (get16(zip, dir.end + 4) != 0 || get16(zip, dir.end + 6) != 0) return false;
  dir.zip64 = dir.end >= ZIP64_LOCATOR_SIZE && is_sig(zip, dir.end - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR);
  if (!dir.zip64) {
    dir.offset = get32(zip, dir.end + 16);
    dir.entries = get16(zip, dir.end + 10);
    return true;
  }
  uint64_t record = get64(zip, dir.end - ZIP64_LOCATOR_SIZE + 8);
  if (!is_sig(zip, record, SIG_ZIP64_END) || !has_bytes(zip, record, ZIP64_END_MIN_SIZE)) return false;
  dir.entries = get64(zip, record + 32);
  dir.offset = get64(zip, record + 48);
  return true;
}

// The Zip64 block holds, in this order, each value whose 32-bit field is all ones.
void resolve_zip64(const Bytes& zip, uint64_t data, uint64_t length, CentralEntry& e) {
  uint64_t* values[] = {&e.uncompressed, &e.compressed, &e.local_offset};
  for (uint64_t* v : values) {
    if (*v != ZIP64_MARK32) continue;
    if (length < 8) refuse("entry \"" + e.name + "\": its Zip64 extra field is too short");
    *v = get64(zip, data);
    data += 8;
    length -= 8;
  }
}

bool read_central(const Bytes& zip, const Directory& dir, std::vector<CentralEntry>& entries) {
  uint64_t at = dir.offset;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    if (!is_sig(zip, at, SIG_CENTRAL) || !has_bytes(zip, at, CENTRAL_HEADER_SIZE)) return false;
    CentralEntry e;
    uint16_t name_length = get16(zip, at + 28);
    uint16_t extra_length = get16(zip, at + 30);
    e.at = at;
    e.record_size = CENTRAL_HEADER_SIZE + uint64_t(name_length) + extra_length + get16(zip, at + 32);
    if (!has_bytes(zip, at, e.record_size)) return false;
    e.name.assign(reinterpret_cast<const char*>(zip.data() + at + CENTRAL_HEADER_SIZE), name_length);
    e.flags = get16(zip, at + 8);
    e.crc = get32(zip, at + 16);
    e.compressed = get32(zip, at + 20);
    e.uncompressed = get32(zip, at + 24);
    e.local_offset = get32(zip, at + 42);
    uint64_t data, length;
    uint64_t extra = at + CENTRAL_HEADER_SIZE + name_length;
    e.zip64_extra = find_extra_field(zip, extra, extra_length, EXTRA_ZIP64, data, length);
    if (e.zip64_extra) resolve_zip64(zip, data, length, e);
    entries.push_back(e);
    at += e.record_size;
  }
  return true;
}

// An entry the stub cannot read as it lies: Zip64 framing, a local header that leaves
// CRC and sizes to the descriptor, or a descriptor without the signature the stub expects.
bool local_needs_rewrite(const Bytes& zip, const CentralEntry& e) {
  uint64_t at = e.local_offset;
  if (!is_sig(zip, at, SIG_LOCAL) || !has_bytes(zip, at, LOCAL_HEADER_SIZE)) return false;
  uint64_t extra = at + LOCAL_HEADER_SIZE + get16(zip, at + 26);
  uint16_t extra_length = get16(zip, at + 28);
  if (!has_bytes(zip, extra, extra_length)) return false;
  uint64_t data, length;
  if (find_extra_field(zip, extra, extra_length, EXTRA_ZIP64, data, length)) return true;
  if (!(get16(zip, at + 6) & FLAG_DESCRIPTOR)) return false;
  return get32(zip, at + 14) != e.crc || get32(zip, at + 18) != e.compressed ||
         get32(zip, at + 22) != e.uncompressed ||
         !is_sig(zip, extra + extra_length + e.compressed, SIG_DESCRIPTOR);
}

uint16_t plain_version(uint16_t needed, bool zip64) {
  if (zip64) return VERSION_ZIP64;
  return needed == VERSION_ZIP64 ? VERSION_DEFLATE : needed;
}

bool keeps_descriptor(uint16_t local_flags) {
  return (local_flags & FLAG_ENCRYPTED) && (local_flags & FLAG_DESCRIPTOR);
}

// Appends the entry's local header, name, extra field, data and, if kept, its descriptor.
void copy_local_entry(const Bytes& zip, const CentralEntry& e, Bytes& out) {
  uint64_t at = e.local_offset;
  if (!is_sig(zip, at, SIG_LOCAL) || !has_bytes(zip, at, LOCAL_HEADER_SIZE))
    refuse("entry \"" + e.name + "\": no local header at offset " + std::to_string(at));
  uint16_t name_length = get16(zip, at + 26);
  uint16_t extra_length = get16(zip, at + 28);
  uint64_t name = at + LOCAL_HEADER_SIZE;
  uint64_t data = name + name_length + extra_length;
  if (!has_bytes(zip, data, e.compressed))
    refuse("entry \"" + e.name + "\": its data runs past the end of the archive");
  uint16_t flags = get16(zip, at + 6);
  bool descriptor = keeps_descriptor(flags);
  if (!descriptor) flags &= uint16_t(~FLAG_DESCRIPTOR);
  bool zip64 = sizes_need_zip64(e.compressed, e.uncompressed);
  Bytes extra = zip64_local_field(e.uncompressed, e.compressed);
  Bytes others = without_zip64_extra(zip, name + name_length, extra_length);
  extra.insert(extra.end(), others.begin(), others.end());
  uint64_t header = out.size();
  out.insert(out.end(), zip.begin() + at, zip.begin() + name + name_length);
  put16(out, header + 4, plain_version(get16(zip, at + 4), zip64));
  put16(out, header + 6, flags);
  put32(out, header + 14, e.crc);
  put32(out, header + 18, zip64 ? ZIP64_MARK32 : uint32_t(e.compressed));
  put32(out, header + 22, zip64 ? ZIP64_MARK32 : uint32_t(e.uncompressed));
  put16(out, header + 28, uint16_t(extra.size()));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), zip.begin() + data, zip.begin() + data + e.compressed);
  if (descriptor) {
    append32(out, SIG_DESCRIPTOR);
    append32(out, e.crc);
    for (uint64_t size : {e.compressed, e.uncompressed}) {
      append32(out, uint32_t(size));
      if (zip64) append32(out, uint32_t(size >> 32));
    }
  }
}

void copy_central_entry(const Bytes& zip, const CentralEntry& e, uint64_t local_offset,
                        uint16_t local_flags, Bytes& out) {
  uint16_t name_length = get16(zip, e.at + 28);
  uint16_t extra_length = get16(zip, e.at + 30);
  uint16_t comment_length = get16(zip, e.at + 32);
  uint64_t name = e.at + CENTRAL_HEADER_SIZE;
  uint64_t comment = name + name_length + extra_length;
  Bytes extra = zip64_central_field(e.uncompressed, e.compressed, local_offset);
  Bytes others = without_zip64_extra(zip, name + name_length, extra_length);
  extra.insert(extra.end(), others.begin(), others.end());
  uint16_t flags = e.flags;
  if (!keeps_descriptor(local_flags)) flags &= uint16_t(~FLAG_DESCRIPTOR);
  uint64_t header = out.size();
  out.insert(out.end(), zip.begin() + e.at, zip.begin() + name + name_length);
  put16(out, header + 6,
        plain_version(get16(zip, e.at + 6), sizes_need_zip64(e.compressed, e.uncompressed)));
  put16(out, header + 8, flags);
  put32(out, header + 20, field32(e.compressed));
  put32(out, header + 24, field32(e.uncompressed));
  put16(out, header + 30, uint16_t(extra.size()));
  put16(out, header + 34, 0);  // the disk it starts on: the only one
  put32(out, header + 42, field32(local_offset));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), zip.begin() + comment, zip.begin() + comment + comment_length);
}

Bytes rewrite(const Bytes& zip, const Directory& dir, const std::vector<CentralEntry>& entries) {
  std::vector<size_t> by_offset(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) by_offset[i] = i;
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](size_t a, size_t b) {
    return entries[a].local_offset < entries[b].local_offset;
  });
  Bytes out;
  std::vector<uint64_t> new_offset(entries.size());
  for (size_t i : by_offset) {
    new_offset[i] = out.size();
    copy_local_entry(zip, entries[i], out);
  }
  uint64_t central = out.size();
  for (size_t i = 0; i < entries.size(); ++i)
    copy_central_entry(zip, entries[i], new_offset[i], get16(zip, entries[i].local_offset + 6), out);
  uint16_t comment_length = get16(zip, dir.end + 20);
  append_end_records(out, entries.size(), central, out.size() - central,
                     zip.data() + dir.end + END_RECORD_SIZE, comment_length);
  return out;
}

}  // namespace

bool normalise_archive(Bytes& zip) {
  // Left to check_archive, which says what each of them is.
  if (is_sig(zip, 0, SIG_DESCRIPTOR)) return false;
  Directory dir;
  std::vector<CentralEntry> entries;
  if (!read_directory(zip, dir) || !read_central(zip, dir, entries)) return false;
  bool needed = dir.zip64;
  for (const CentralEntry& e : entries)
    needed = needed || e.zip64_extra || local_needs_rewrite(zip, e);
  if (!needed) return false;
  zip = rewrite(zip, dir, entries);
  return true;
}
