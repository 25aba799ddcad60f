#include "make_sfx/zip_check.h"

#include <zlib.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/name_check.h"
#include "make_sfx/utf8.h"
#include "make_sfx/zip_aes.h"

namespace {

// The name an Info-ZIP Unicode Path field gives, where one applies to `name` (its CRC-32
// matches); else "".
std::string unicode_path_name(const Bytes& zip, uint64_t at, uint16_t length, const std::string& name) {
  uint64_t data, size;
  if (!find_extra_field(zip, at, length, EXTRA_UNICODE_PATH, data, size) || size < 5 ||
      zip[data] != 1)
    return "";
  uint32_t name_crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size())));
  if (get32(zip, data + 1) != name_crc) return "";
  return std::string(zip.begin() + data + 5, zip.begin() + data + size);
}

// Whether such a field gives another name: the stored bytes are then in some code page,
// even if they read as UTF-8.
bool unicode_path_differs(const Bytes& zip, uint64_t at, uint16_t length, const std::string& name) {
  std::string field = unicode_path_name(zip, at, length, name);
  return !field.empty() && field != name;
}

// The names the stub uses: the stored name, or for an entry not flagged as UTF-8 the name
// of a Unicode Path field in the local header (the stub reads no other) that applies to it.
std::vector<std::string> entry_names(const Bytes& zip, const ZipLayout& layout) {
  std::vector<std::string> names;
  for (const ZipEntry& e : layout.entries) {
    uint64_t local = e.local_offset;
    std::string field = unicode_path_name(zip, local + LOCAL_HEADER_SIZE + e.name.size(),
                                          get16(zip, local + 28), e.name);
    bool flagged = get16(zip, local + 6) & FLAG_UTF8;
    names.push_back(field.empty() || flagged ? e.name : field);
  }
  return names;
}

const uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
const uint16_t ZIP64_MARK16 = 0xFFFF;

std::string entry_label(const std::string& name) { return "entry \"" + name + "\": "; }

std::string offset_text(uint64_t offset) { return "offset " + std::to_string(offset); }

bool is_sig(const Bytes& zip, uint64_t at, uint32_t sig) {
  return has_bytes(zip, at, 4) && get32(zip, at) == sig;
}

// Each value that holds the 32-bit mark takes the Zip64 field's next 8 bytes, in order;
// answers where the last one taken was read. The stub reads them the same way.
uint64_t widen(const Bytes& zip, uint64_t extra, uint16_t length, const std::string& name,
               std::initializer_list<uint64_t*> values) {
  uint64_t data = 0, data_length = 0, taken = 0;
  bool found = find_extra_field(zip, extra, length, EXTRA_ZIP64, data, data_length);
  for (uint64_t* v : values) {
    if (*v != ZIP64_MARK32) continue;
    if (!found || data_length < 8)
      refuse(entry_label(name) + "a size or offset says it is in a Zip64 extra field that does "
             "not hold it");
    taken = data;
    *v = get64(zip, data);
    data += 8;
    data_length -= 8;
  }
  return taken;
}

bool has_zip64_field(const Bytes& zip, uint64_t extra, uint16_t length) {
  uint64_t data, data_length;
  return find_extra_field(zip, extra, length, EXTRA_ZIP64, data, data_length);
}

void check_name(const std::string& name, uint16_t length, const char* where) {
  if (length > MAX_NAME_LENGTH)
    refuse(entry_label(name) + "name is " + std::to_string(length) + " bytes in the " + where +
           "; at most " + std::to_string(MAX_NAME_LENGTH) + " are supported");
}

// The method an entry's data unpacks with: for an AES entry (method 99) the one inside its
// AES field; without a valid field it stays 99, which the stub does not unpack.
uint16_t unpacked_method(const Bytes& zip, uint64_t extra_at, uint16_t extra_length,
                         uint16_t method) {
  AesField aes;
  if (method == METHOD_AES && aes_field_of(zip, extra_at, extra_length, aes)) return aes.method;
  return method;
}

// Info-ZIP's zip -s writes split sets that cut local headers, names and descriptors at any
// byte between the parts; the stub reads those only whole from one volume, so it could
// never unpack such a set, and the builder writes its own (--volume-size) instead.
const char SPLIT_SET_TEXT[] =
    "the input is one part of a split or spanned archive (as zip -s writes), whose records are "
    "cut between the parts; the stub cannot read such a set. Join the parts into one ZIP "
    "(zip -s 0 split.zip --out whole.zip) and let make-sfx split it with --volume-size";

// The Zip64 end record the locator before `end` points at, where the stub reads it: right
// behind the central directory, the locator right behind it. Answers the directory's
// entry count, size and offset from it.
void check_zip64_end_record(const Bytes& zip, uint64_t end, ZipLayout& layout, uint64_t& entries,
                            uint64_t& central_size, uint64_t& central_offset) {
  uint64_t locator = end - ZIP64_LOCATOR_SIZE;
  uint64_t record = get64(zip, locator + 8);
  if (!is_sig(zip, record, SIG_ZIP64_END) || !has_bytes(zip, record, ZIP64_END_RECORD_SIZE) ||
      record + 12 + get64(zip, record + 4) != locator)
    refuse("the Zip64 end locator does not point at a Zip64 end record right before it");
  if (get32(zip, record + 16) != 0 || get32(zip, record + 20) != 0 || get32(zip, locator + 4) != 0 ||
      get64(zip, record + 24) != get64(zip, record + 32))
    refuse(SPLIT_SET_TEXT);
  entries = get64(zip, record + 32);
  central_size = get64(zip, record + 40);
  central_offset = get64(zip, record + 48);
  if (central_offset + central_size != record)
    refuse("the central directory (" + offset_text(central_offset) + ", " +
           std::to_string(central_size) + " bytes) does not end where the Zip64 end record starts (" +
           offset_text(record) + ")");
  layout.zip64 = true;
  layout.zip64_end_offset = record;
  layout.central_end = record;
}

void check_end_record(const Bytes& zip, uint64_t end, ZipLayout& layout) {
  uint64_t disk_entries = get16(zip, end + 8);
  uint64_t entries = get16(zip, end + 10);
  if (get16(zip, end + 4) != 0 || get16(zip, end + 6) != 0 || disk_entries != entries)
    refuse(SPLIT_SET_TEXT);
  uint64_t central_size = get32(zip, end + 12);
  uint64_t central_offset = get32(zip, end + 16);
  layout.central_end = end;
  if (end >= ZIP64_LOCATOR_SIZE && is_sig(zip, end - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR)) {
    check_zip64_end_record(zip, end, layout, entries, central_size, central_offset);
  } else if (entries == ZIP64_MARK16 || central_size == ZIP64_MARK32 ||
             central_offset == ZIP64_MARK32) {
    refuse("the end record holds Zip64 markers but no Zip64 end record comes before it");
  } else if (central_offset + central_size != end) {
    refuse("the central directory (" + offset_text(central_offset) + ", " +
           std::to_string(central_size) + " bytes) does not end where the end record starts (" +
           offset_text(end) + ")");
  }
  if (entries == 0)
    refuse("the archive has no entries: a self-extractor would have nothing to unpack (add at "
           "least one file or folder)");
  layout.central_offset = central_offset;
  layout.end_offset = end;
  layout.comment_length = get16(zip, end + 20);
  layout.entries.resize(entries);
}

void read_central_entries(const Bytes& zip, ZipLayout& layout) {
  uint64_t at = layout.central_offset;
  layout.total_uncompressed = 0;
  std::vector<MethodProblem> methods;
  for (ZipEntry& e : layout.entries) {
    if (!is_sig(zip, at, SIG_CENTRAL) || !has_bytes(zip, at, CENTRAL_HEADER_SIZE))
      refuse("no central directory header at " + offset_text(at));
    uint16_t name_length = get16(zip, at + 28);
    uint16_t extra_length = get16(zip, at + 30);
    uint64_t record = CENTRAL_HEADER_SIZE + uint64_t(name_length) + extra_length + get16(zip, at + 32);
    if (!has_bytes(zip, at, record) || at + record > layout.central_end)
      refuse("central directory header at " + offset_text(at) + " runs past the directory");
    e.name.assign(reinterpret_cast<const char*>(zip.data() + at + CENTRAL_HEADER_SIZE), name_length);
    e.method = get16(zip, at + 10);
    e.crc = get32(zip, at + 16);
    e.compressed_size = get32(zip, at + 20);
    e.uncompressed_size = get32(zip, at + 24);
    e.local_offset = get32(zip, at + 42);
    e.central_offset = at;
    check_name(e.name, name_length, "central directory");
    bool offset_wide = e.local_offset == ZIP64_MARK32;
    uint64_t taken = widen(zip, at + CENTRAL_HEADER_SIZE + name_length, extra_length, e.name,
                           {&e.uncompressed_size, &e.compressed_size, &e.local_offset});
    layout.zip64 = layout.zip64 || taken != 0;
    e.offset_wide = offset_wide;
    e.offset_field = offset_wide ? taken : at + 42;
    if (get16(zip, at + 34) == ZIP64_MARK16) refuse(SPLIT_SET_TEXT);
    uint16_t method = unpacked_method(zip, at + CENTRAL_HEADER_SIZE + name_length, extra_length, e.method);
    if (!method_supported(method)) methods.push_back(MethodProblem{escaped_name(e.name), method});
    layout.total_uncompressed += e.uncompressed_size;
    at += record;
  }
  if (!methods.empty()) refuse_methods(methods);
  if (at != layout.central_end)
    refuse("the central directory holds more than the " + std::to_string(layout.entries.size()) +
           " entries the end record counts");
}

// The stub reads an AES entry's field from its local header (the first 1024 bytes of the
// extra field) and takes an entry without a valid one, or whose data cannot hold salt,
// verifier and code, or that is not flagged encrypted, for a damaged archive.
void check_aes_entry(const Bytes& zip, uint64_t extra, uint16_t extra_length, uint16_t flags,
                     uint64_t compressed, const std::string& name) {
  AesField aes;
  if (!aes_field_of(zip, extra, extra_length, aes) || !method_supported(aes.method))
    refuse(entry_label(name) + "the AES field of its local header is missing or broken, or names "
           "a method the stub cannot unpack");
  if (!(flags & FLAG_ENCRYPTED) ||
      compressed < aes_salt_size(aes.strength) + AES_VERIFIER_SIZE + AES_MAC_SIZE)
    refuse(entry_label(name) + "AES entry not flagged encrypted, or shorter than its salt, "
           "verifier and authentication code");
}

// The stub takes an entry's name from its local header and checks it against the central
// directory, where other tools read it: the UTF-8 flag, and the name a Unicode Path field
// gives, must be the same in both (in the first 1024 bytes of each extra field, which is
// all the stub looks through).
void check_same_name(const Bytes& zip, const ZipEntry& central, uint16_t flags, uint64_t extra,
                     uint16_t extra_length) {
  const std::string& name = central.name;
  uint64_t at = central.central_offset;
  if ((flags ^ get16(zip, at + 8)) & FLAG_UTF8)
    refuse(entry_label(escaped_name(name)) + "the UTF-8 flag (bit 11) of its local header "
           "differs from the central directory's");
  if (flags & FLAG_UTF8) return;  // the stub reads no Unicode Path field then
  std::string local = unicode_path_name(zip, extra, std::min<uint16_t>(extra_length, 1024), name);
  std::string listed = unicode_path_name(zip, at + CENTRAL_HEADER_SIZE + name.size(),
                                         std::min<uint16_t>(get16(zip, at + 30), 1024), name);
  if (local.empty()) local = name;
  if (listed.empty()) listed = name;
  if (local != listed)
    refuse(entry_label(escaped_name(name)) + "its Unicode Path field names it \"" +
           escaped_name(local) + "\" in the local header but \"" + escaped_name(listed) +
           "\" in the central directory");
}

// One local entry as the stub reads it: header, name, extra field (sizes of 0xFFFFFFFF in
// its Zip64 field), data and, with flag bit 3, a descriptor that must carry its signature
// (24 bytes when the entry has a Zip64 field, else 16). Answers the next record.
uint64_t walk_local_entry(const Bytes& zip, uint64_t at, const ZipEntry& central,
                          ZipLayout& layout) {
  if (!is_sig(zip, at, SIG_LOCAL) || !has_bytes(zip, at, LOCAL_HEADER_SIZE))
    refuse(entry_label(central.name) + "no local header at " + offset_text(at) +
           " where the stub reads the next entry");
  if (central.local_offset != at)
    refuse(entry_label(central.name) + "the central directory places it at " +
           offset_text(central.local_offset) + " but the entries run on to " + offset_text(at));
  uint16_t flags = get16(zip, at + 6);
  uint16_t method = get16(zip, at + 8);
  uint32_t crc = get32(zip, at + 14);
  uint64_t compressed = get32(zip, at + 18);
  uint64_t uncompressed = get32(zip, at + 22);
  uint16_t name_length = get16(zip, at + 26);
  uint16_t extra_length = get16(zip, at + 28);
  uint64_t data = at + LOCAL_HEADER_SIZE + name_length + extra_length;
  if (!has_bytes(zip, at, data - at)) refuse(entry_label(central.name) + "local header truncated");
  std::string name(reinterpret_cast<const char*>(zip.data() + at + LOCAL_HEADER_SIZE), name_length);
  check_name(name, name_length, "local header");
  if (name != central.name)
    refuse(entry_label(central.name) + "the local header names it \"" + name + "\"");
  uint64_t extra = at + LOCAL_HEADER_SIZE + name_length;
  check_same_name(zip, central, flags, extra, extra_length);
  // The stub looks through the first 1024 bytes of an extra field only.
  bool wide = has_zip64_field(zip, extra, std::min<uint16_t>(extra_length, 1024));
  if (widen(zip, extra, std::min<uint16_t>(extra_length, 1024), name, {&uncompressed, &compressed}))
    layout.zip64 = true;
  if ((flags & FLAG_UTF8) && !is_utf8(name))
    refuse(entry_label(escaped_name(name)) + "flagged as UTF-8 but its name is not UTF-8; the "
           "stub would stop there");
  if (method == METHOD_AES)
    check_aes_entry(zip, extra, std::min<uint16_t>(extra_length, 1024), flags, compressed, name);
  if (method != central.method || crc != central.crc || compressed != central.compressed_size ||
      uncompressed != central.uncompressed_size)
    refuse(entry_label(name) + "method, CRC or sizes in the local header differ from the central "
           "directory (the stub uses the local header)");
  if (flags & FLAG_ENCRYPTED) ++layout.encrypted_entries;
  uint64_t next = data + compressed;
  if (flags & FLAG_DESCRIPTOR) {
    if (!is_sig(zip, next, SIG_DESCRIPTOR))
      refuse(entry_label(name) + "data descriptor without its signature");
    next += wide ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE;
  }
  if (next > zip.size()) refuse(entry_label(name) + "data runs past the end of the archive");
  return next;
}

void walk_local_entries(const Bytes& zip, ZipLayout& layout) {
  std::vector<const ZipEntry*> by_offset;
  for (const ZipEntry& e : layout.entries) by_offset.push_back(&e);
  std::stable_sort(by_offset.begin(), by_offset.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->local_offset < b->local_offset; });
  uint64_t at = 0;
  for (const ZipEntry* e : by_offset) at = walk_local_entry(zip, at, *e, layout);
  if (at != layout.central_offset)
    refuse("the stub would meet unknown bytes at " + offset_text(at) +
           " where the central directory should start (" + offset_text(layout.central_offset) + ")");
}

}  // namespace

uint64_t find_end_record(const Bytes& zip) {
  if (zip.size() < END_RECORD_SIZE) refuse("the input is not a ZIP file (too short)");
  uint64_t lowest = zip.size() >= END_RECORD_SIZE + MAX_COMMENT_LENGTH
                        ? zip.size() - END_RECORD_SIZE - MAX_COMMENT_LENGTH
                        : 0;
  for (uint64_t at = zip.size() - END_RECORD_SIZE + 1; at-- > lowest;) {
    if (is_sig(zip, at, SIG_END) && at + END_RECORD_SIZE + get16(zip, at + 20) == zip.size())
      return at;
  }
  refuse("the input is not a ZIP file (no end-of-central-directory record at its end)");
}

ZipLayout check_archive(const Bytes& zip, bool split) {
  if (!split && zip.size() > MOST_ARCHIVE_BYTES)
    refuse("the archive is 4 GiB or larger; --split SIZE puts it into volume files beside the "
           "self-extractor");
  if (is_sig(zip, 0, SIG_DESCRIPTOR)) refuse(SPLIT_SET_TEXT);  // a set's first part
  ZipLayout layout{};
  check_end_record(zip, find_end_record(zip), layout);
  read_central_entries(zip, layout);
  walk_local_entries(zip, layout);
  check_names(entry_names(zip, layout), NAMES_FROM_ZIP);
  return layout;
}

bool find_extra_field(const Bytes& zip, uint64_t at, uint64_t length, uint16_t id, uint64_t& data,
                      uint64_t& data_length) {
  for (uint64_t end = at + length; at + 4 <= end; at += 4 + uint64_t(get16(zip, at + 2))) {
    if (get16(zip, at) == id) {
      data = at + 4;
      data_length = std::min<uint64_t>(get16(zip, at + 2), end - data);
      return true;
    }
  }
  return false;
}

void mark_utf8_names(Bytes& zip, const ZipLayout& layout) {
  for (const ZipEntry& e : layout.entries) {
    if (is_ascii(e.name) || !is_utf8(e.name)) continue;
    uint64_t local = e.local_offset, central = e.central_offset;
    uint16_t n = uint16_t(e.name.size());
    if (unicode_path_differs(zip, local + LOCAL_HEADER_SIZE + n, get16(zip, local + 28), e.name) ||
        unicode_path_differs(zip, central + CENTRAL_HEADER_SIZE + n, get16(zip, central + 30), e.name))
      continue;
    put16(zip, local + 6, get16(zip, local + 6) | FLAG_UTF8);
    put16(zip, central + 8, get16(zip, central + 8) | FLAG_UTF8);
  }
}

void relocate_archive(Bytes& zip, const ZipLayout& layout, uint32_t base) {
  for (const ZipEntry& e : layout.entries) {
    if (e.offset_wide)
      put64(zip, e.offset_field, e.local_offset + base);
    else
      put32(zip, e.offset_field, uint32_t(e.local_offset + base));
  }
  if (get32(zip, layout.end_offset + 16) != ZIP64_MARK32)
    put32(zip, layout.end_offset + 16, uint32_t(layout.central_offset + base));
  if (layout.zip64_end_offset) {
    put64(zip, layout.zip64_end_offset + 48, layout.central_offset + base);
    put64(zip, layout.end_offset - ZIP64_LOCATOR_SIZE + 8, layout.zip64_end_offset + base);
  }
}
