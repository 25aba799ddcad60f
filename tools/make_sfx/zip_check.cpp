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
std::string unicode_path_name(const Bytes& extra, uint64_t length, const std::string& name) {
  uint64_t data, size;
  if (!find_extra_field(extra, 0, length, EXTRA_UNICODE_PATH, data, size) || size < 5 ||
      extra[data] != 1)
    return "";
  uint32_t name_crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size())));
  if (get32(extra, data + 1) != name_crc) return "";
  return std::string(extra.begin() + data + 5, extra.begin() + data + size);
}

// Whether such a field gives another name: the stored bytes are then in some code page,
// even if they read as UTF-8.
bool unicode_path_differs(const Bytes& extra, const std::string& name) {
  std::string field = unicode_path_name(extra, extra.size(), name);
  return !field.empty() && field != name;
}

// The names the stub uses: the stored name, or for an entry not flagged as UTF-8 the name
// of a Unicode Path field in the local header (the stub reads no other) that applies to it.
std::vector<std::string> entry_names(const ZipInput& in, const ZipLayout& layout) {
  std::vector<std::string> names;
  for (const ZipEntry& e : layout.entries) {
    LocalHeader local;
    read_local_header(in, e.local_offset, local);  // walked whole already
    std::string field = unicode_path_name(local.extra, local.extra.size(), e.name);
    bool flagged = local.flags & FLAG_UTF8;
    names.push_back(field.empty() || flagged ? e.name : field);
  }
  return names;
}

const uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
const uint16_t ZIP64_MARK16 = 0xFFFF;

std::string entry_label(const std::string& name) { return "entry \"" + name + "\": "; }

std::string offset_text(uint64_t offset) { return "offset " + std::to_string(offset); }

// The stub looks through the first 1024 bytes of an extra field only.
uint64_t stub_extra(const Bytes& extra) { return std::min<uint64_t>(extra.size(), 1024); }

// Each value that holds the 32-bit mark takes the Zip64 field's next 8 bytes, in order;
// answers where the last one taken was read. The stub reads them the same way.
uint64_t widen(const Bytes& extra, uint64_t length, const std::string& name,
               std::initializer_list<uint64_t*> values) {
  uint64_t data = 0, data_length = 0, taken = 0;
  bool found = find_extra_field(extra, 0, length, EXTRA_ZIP64, data, data_length);
  for (uint64_t* v : values) {
    if (*v != ZIP64_MARK32) continue;
    if (!found || data_length < 8)
      refuse(entry_label(name) + "a size or offset says it is in a Zip64 extra field that does "
             "not hold it");
    taken = data;
    *v = get64(extra, data);
    data += 8;
    data_length -= 8;
  }
  return taken;
}

bool has_zip64_field(const Bytes& extra, uint64_t length) {
  uint64_t data, data_length;
  return find_extra_field(extra, 0, length, EXTRA_ZIP64, data, data_length);
}

void check_name(const std::string& name, uint16_t length, const char* where) {
  if (length > MAX_NAME_LENGTH)
    refuse(entry_label(name) + "name is " + std::to_string(length) + " bytes in the " + where +
           "; at most " + std::to_string(MAX_NAME_LENGTH) + " are supported");
}

// The method an entry's data unpacks with: for an AES entry (method 99) the one inside its
// AES field; without a valid field it stays 99, which the stub does not unpack.
uint16_t unpacked_method(const Bytes& extra, uint16_t method) {
  AesField aes;
  if (method == METHOD_AES && aes_field_of(extra, 0, extra.size(), aes)) return aes.method;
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
void check_zip64_end_record(const ZipInput& in, uint64_t end, ZipLayout& layout, uint64_t& entries,
                            uint64_t& central_size, uint64_t& central_offset) {
  uint64_t locator = end - ZIP64_LOCATOR_SIZE;
  uint64_t record = layout.locator.end_offset;
  Zip64EndRecord& r = layout.zip64_end;
  uint64_t size;
  // A record shorter than its fixed fields would overlap the locator.
  if (!read_zip64_end_record(in, record, r, size) || size < ZIP64_END_RECORD_SIZE ||
      record > locator || locator - record != size)
    refuse("the Zip64 end locator does not point at a Zip64 end record right before it");
  if (r.disk != 0 || r.central_disk != 0 || layout.locator.end_disk != 0 ||
      r.disk_entries != r.entries)
    refuse(SPLIT_SET_TEXT);
  entries = r.entries;
  central_size = r.central_size;
  central_offset = r.central_offset;
  if (central_offset + central_size != record)
    refuse("the central directory (" + offset_text(central_offset) + ", " +
           std::to_string(central_size) + " bytes) does not end where the Zip64 end record starts (" +
           offset_text(record) + ")");
  layout.zip64 = true;
  layout.zip64_end_offset = record;
  layout.central_end = record;
}

void check_end_record(const ZipInput& in, uint64_t end, ZipLayout& layout) {
  layout.end = read_end_record(in, end);
  const EndRecord& r = layout.end;
  uint64_t entries = r.entries;
  if (r.disk != 0 || r.central_disk != 0 || r.disk_entries != r.entries) refuse(SPLIT_SET_TEXT);
  uint64_t central_size = r.central_size;
  uint64_t central_offset = r.central_offset;
  layout.central_end = end;
  if (read_zip64_locator(in, end, layout.locator)) {
    check_zip64_end_record(in, end, layout, entries, central_size, central_offset);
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
  layout.entries.resize(entries);
}

// The central directory is read whole: it grows with the entry count, not the payload.
Bytes read_directory(const ZipInput& in, const ZipLayout& layout) {
  uint64_t start = std::min(layout.central_offset, layout.central_end);
  Bytes directory = input_bytes(in, start, layout.central_end - start);
  if (layout.central_offset > layout.central_end || directory.size() != layout.central_end - start)
    refuse("no central directory header at " + offset_text(layout.central_offset));
  return directory;
}

void read_central_entries(const ZipInput& in, ZipLayout& layout) {
  Bytes directory = read_directory(in, layout);
  uint64_t at = 0;  // in `directory`
  layout.total_uncompressed = 0;
  std::vector<MethodProblem> methods;
  for (ZipEntry& e : layout.entries) {
    uint64_t record;
    CentralHeader& h = e.central;
    RecordRead read = parse_central_header(directory, at, h, record);
    if (read == RECORD_MISSING)
      refuse("no central directory header at " + offset_text(layout.central_offset + at));
    if (read == RECORD_TRUNCATED)
      refuse("central directory header at " + offset_text(layout.central_offset + at) +
             " runs past the directory");
    e.name = h.name;
    e.method = h.method;
    e.crc = h.crc;
    e.compressed_size = h.compressed;
    e.uncompressed_size = h.uncompressed;
    e.local_offset = h.local_offset;
    e.central_offset = layout.central_offset + at;
    e.mark_utf8 = false;
    check_name(e.name, uint16_t(h.name.size()), "central directory");
    bool offset_wide = e.local_offset == ZIP64_MARK32;
    uint64_t taken = widen(h.extra, h.extra.size(), e.name,
                           {&e.uncompressed_size, &e.compressed_size, &e.local_offset});
    layout.zip64 = layout.zip64 || taken != 0;
    e.offset_wide = offset_wide;
    e.offset_at = offset_wide ? CENTRAL_NAME_AT + h.name.size() + taken : CENTRAL_OFFSET_AT;
    if (h.disk == ZIP64_MARK16) refuse(SPLIT_SET_TEXT);
    uint16_t method = unpacked_method(h.extra, e.method);
    if (!method_supported(method)) methods.push_back(MethodProblem{escaped_name(e.name), method});
    layout.total_uncompressed += e.uncompressed_size;
    at += record;
  }
  at += layout.central_offset;
  if (!methods.empty()) refuse_methods(methods);
  if (at != layout.central_end)
    refuse("the central directory holds more than the " + std::to_string(layout.entries.size()) +
           " entries the end record counts");
}

// The stub reads an AES entry's field from its local header (the first 1024 bytes of the
// extra field) and takes an entry without a valid one, or whose data cannot hold salt,
// verifier and code, or that is not flagged encrypted, for a damaged archive.
void check_aes_entry(const Bytes& extra, uint64_t extra_length, uint16_t flags,
                     uint64_t compressed, const std::string& name) {
  AesField aes;
  if (!aes_field_of(extra, 0, extra_length, aes) || !method_supported(aes.method))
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
void check_same_name(const ZipEntry& central, const LocalHeader& local_header) {
  const std::string& name = central.name;
  uint16_t flags = local_header.flags;
  if ((flags ^ central.central.flags) & FLAG_UTF8)
    refuse(entry_label(escaped_name(name)) + "the UTF-8 flag (bit 11) of its local header "
           "differs from the central directory's");
  if (flags & FLAG_UTF8) return;  // the stub reads no Unicode Path field then
  std::string local = unicode_path_name(local_header.extra, stub_extra(local_header.extra), name);
  std::string listed = unicode_path_name(central.central.extra, stub_extra(central.central.extra), name);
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
uint64_t walk_local_entry(const ZipInput& in, uint64_t at, const ZipEntry& central,
                          ZipLayout& layout) {
  LocalHeader h;
  RecordRead read = read_local_header(in, at, h);
  if (read == RECORD_MISSING)
    refuse(entry_label(central.name) + "no local header at " + offset_text(at) +
           " where the stub reads the next entry");
  if (central.local_offset != at)
    refuse(entry_label(central.name) + "the central directory places it at " +
           offset_text(central.local_offset) + " but the entries run on to " + offset_text(at));
  if (read == RECORD_TRUNCATED) refuse(entry_label(central.name) + "local header truncated");
  uint16_t flags = h.flags;
  uint16_t method = h.method;
  uint64_t compressed = h.compressed;
  uint64_t uncompressed = h.uncompressed;
  uint64_t data = at + LOCAL_HEADER_SIZE + h.name.size() + h.extra.size();
  const std::string& name = h.name;
  check_name(name, uint16_t(name.size()), "local header");
  if (name != central.name)
    refuse(entry_label(central.name) + "the local header names it \"" + name + "\"");
  check_same_name(central, h);
  uint64_t extra_length = stub_extra(h.extra);
  bool wide = has_zip64_field(h.extra, extra_length);
  if (widen(h.extra, extra_length, name, {&uncompressed, &compressed})) layout.zip64 = true;
  if ((flags & FLAG_UTF8) && !is_utf8(name))
    refuse(entry_label(escaped_name(name)) + "flagged as UTF-8 but its name is not UTF-8; the "
           "stub would stop there");
  if (method == METHOD_AES) check_aes_entry(h.extra, extra_length, flags, compressed, name);
  if (method != central.method || h.crc != central.crc || compressed != central.compressed_size ||
      uncompressed != central.uncompressed_size)
    refuse(entry_label(name) + "method, CRC or sizes in the local header differ from the central "
           "directory (the stub uses the local header)");
  if (flags & FLAG_ENCRYPTED) ++layout.encrypted_entries;
  uint64_t next = data + compressed;
  if (flags & FLAG_DESCRIPTOR) {
    if (!input_has_sig(in, next, SIG_DESCRIPTOR))
      refuse(entry_label(name) + "data descriptor without its signature");
    next += wide ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE;
  }
  if (next > input_size(in)) refuse(entry_label(name) + "data runs past the end of the archive");
  return next;
}

void walk_local_entries(const ZipInput& in, ZipLayout& layout) {
  std::vector<const ZipEntry*> by_offset;
  for (const ZipEntry& e : layout.entries) by_offset.push_back(&e);
  std::stable_sort(by_offset.begin(), by_offset.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->local_offset < b->local_offset; });
  uint64_t at = 0;
  for (const ZipEntry* e : by_offset) at = walk_local_entry(in, at, *e, layout);
  if (at != layout.central_offset)
    refuse("the stub would meet unknown bytes at " + offset_text(at) +
           " where the central directory should start (" + offset_text(layout.central_offset) + ")");
}

}  // namespace

ZipLayout check_archive(const ZipInput& in, bool split) {
  if (!split && input_size(in) > MOST_ARCHIVE_BYTES)
    refuse("the archive is 4 GiB or larger; --split SIZE puts it into volume files beside the "
           "self-extractor");
  if (input_has_sig(in, 0, SIG_DESCRIPTOR)) refuse(SPLIT_SET_TEXT);  // a set's first part
  ZipLayout layout{};
  check_end_record(in, find_end_record(in), layout);
  read_central_entries(in, layout);
  walk_local_entries(in, layout);
  check_names(entry_names(in, layout), NAMES_FROM_ZIP);
  return layout;
}

void mark_utf8_names(const ZipInput& in, ZipLayout& layout) {
  for (ZipEntry& e : layout.entries) {
    if (is_ascii(e.name) || !is_utf8(e.name)) continue;
    LocalHeader local;
    read_local_header(in, e.local_offset, local);  // walked whole already
    if (unicode_path_differs(local.extra, e.name) || unicode_path_differs(e.central.extra, e.name))
      continue;
    e.mark_utf8 = true;
    e.central.flags |= FLAG_UTF8;
  }
}
