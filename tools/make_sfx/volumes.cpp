#include "make_sfx/volumes.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/zip_aes.h"

namespace {

enum : uint32_t {
  CRYPT_HEADER_SIZE = 12,
  // The walk that passes over an entry steps 4 bytes at a time through what follows on the
  // next volume, so the part of an entry's data (and descriptor) that ends there is made a
  // multiple of 4 long: the next header then lines up with the steps.
  STEP = 4,
  LOCAL_FLAGS_AT = 6,
  LOCAL_METHOD_AT = 8,
  LOCAL_NAME_LENGTH_AT = 26,
  LOCAL_EXTRA_LENGTH_AT = 28,
  CENTRAL_NAME_LENGTH_AT = 28,
  CENTRAL_EXTRA_LENGTH_AT = 30,
  CENTRAL_COMMENT_LENGTH_AT = 32,
  CENTRAL_DISK_AT = 34,
  CENTRAL_LOCAL_OFFSET_AT = 42,
  END_THIS_DISK_AT = 4,
  END_CENTRAL_DISK_AT = 6,
  END_DISK_ENTRIES_AT = 8,
  END_CENTRAL_OFFSET_AT = 16,
  ZIP64_END_SIZE_AT = 4,           // the record's size after this field
  ZIP64_END_THIS_DISK_AT = 16,
  ZIP64_END_CENTRAL_DISK_AT = 20,
  ZIP64_END_DISK_ENTRIES_AT = 24,
  ZIP64_END_CENTRAL_OFFSET_AT = 48,
  ZIP64_END_HEAD = 12,             // signature and size field
  LOCATOR_DISK_AT = 4,
  LOCATOR_OFFSET_AT = 8,
  LOCATOR_TOTAL_DISKS_AT = 16,
};

const uint16_t MARKED16 = 0xFFFF;  // the value is in the Zip64 end record
const uint32_t MARKED32 = 0xFFFFFFFF;

const uint8_t SPANNING_MARKER[4] = {0x50, 0x4B, 0x07, 0x08};

struct Place {
  uint16_t disk;    // 0-based, as the ZIP records count
  uint32_t offset;  // in that disk's volume file
};

struct Writer {
  const VolumePlan& plan;
  std::vector<Bytes> volumes;

  explicit Writer(const VolumePlan& p) : plan(p), volumes(1) {}
  uint64_t room() const {
    uint64_t capacity = volumes.size() == 1 ? plan.first_capacity : plan.capacity;
    return capacity - volumes.back().size();
  }
  Place here() const {
    uint64_t base = volumes.size() == 1 ? plan.first_base : 0;
    return Place{uint16_t(volumes.size() - 1), uint32_t(base + volumes.back().size())};
  }
  void next_volume() {
    if (volumes.size() == MOST_DISKS)
      refuse("the set would need more than " + std::to_string(MOST_DISKS) +
             (plan.split ? " volumes, more than three-digit numbers name: give a larger size"
                         : " disks, whose labels would not fit on a disk"));
    volumes.emplace_back();
  }
  void put(const Bytes& from, uint64_t at, uint64_t n) {
    volumes.back().insert(volumes.back().end(), from.begin() + long(at), from.begin() + long(at + n));
  }
  // A record that must stay whole: on this volume if it fits, else at the next one's start.
  void make_room(uint64_t n, const std::string& what) {
    if (n > plan.capacity)
      refuse(what + " takes " + std::to_string(n) + " bytes, more than " +
             (plan.split ? "a volume of this split size holds" : "a disk of this volume size holds"));
    if (room() < n) next_volume();
  }
};

// Entry data, cut wherever a volume is full; the tail behind it (an AES code, a
// descriptor) stays whole.
void put_data(Writer& w, const Bytes& zip, uint64_t at, uint64_t body, uint64_t tail) {
  while (body + tail > w.room()) {
    uint64_t take = std::min(w.room(), body);
    uint64_t rest = body - take + tail;
    uint64_t shift = (STEP - rest % STEP) % STEP;
    if (rest + shift <= w.plan.capacity) take -= std::min(take, shift);
    w.put(zip, at, take);
    at += take;
    body -= take;
    w.next_volume();
  }
  w.put(zip, at, body + tail);
}

Place put_entry(Writer& w, const Bytes& zip, const ZipEntry& e) {
  uint64_t at = e.local_offset;
  uint16_t flags = get16(zip, at + LOCAL_FLAGS_AT);
  uint64_t crypt = (flags & FLAG_ENCRYPTED) ? CRYPT_HEADER_SIZE : 0;
  uint64_t code = 0;  // an AES entry's authentication code, read whole behind the data
  uint64_t extra_at = at + LOCAL_HEADER_SIZE + get16(zip, at + LOCAL_NAME_LENGTH_AT);
  uint16_t extra_length = get16(zip, at + LOCAL_EXTRA_LENGTH_AT);
  AesField aes;
  if (get16(zip, at + LOCAL_METHOD_AT) == METHOD_AES && aes_field_of(zip, extra_at, extra_length, aes)) {
    crypt = aes_salt_size(aes.strength) + AES_VERIFIER_SIZE;
    code = AES_MAC_SIZE;
  }
  if (e.compressed_size < crypt + code)
    refuse("entry \"" + e.name + "\": encrypted, but its data is shorter than the encryption header");
  // The head is everything the stub reads whole: header, name, extra field, encryption
  // header (or AES salt and verifier).
  uint64_t head = extra_at - at + extra_length + crypt;
  uint64_t body = e.compressed_size - crypt - code;
  uint64_t tail = code + ((flags & FLAG_DESCRIPTOR) ? DESCRIPTOR_SIZE : 0);
  // With room for 4 data bytes behind the head, the first cut of the data can always put
  // the rest on the next volume in step (see put_data).
  w.make_room(head + STEP, "the local header of \"" + e.name + "\"");
  Place place = w.here();
  w.put(zip, at, head);
  put_data(w, zip, at + head, body, tail);
  return place;
}

// The Zip64 end record and its locator, on the last volume with the end record: disk
// numbers and offsets of the set, the locator counting the disks.
void put_zip64_end(Writer& w, const Bytes& zip, const ZipLayout& layout, uint64_t size,
                   Place central_start, uint16_t last_entries) {
  uint64_t record_size = size - ZIP64_LOCATOR_SIZE;
  Place place = w.here();
  Bytes record(zip.begin() + long(layout.zip64_end_offset),
               zip.begin() + long(layout.zip64_end_offset + record_size));
  put32(record, ZIP64_END_THIS_DISK_AT, place.disk);
  put32(record, ZIP64_END_CENTRAL_DISK_AT, central_start.disk);
  put64(record, ZIP64_END_DISK_ENTRIES_AT, last_entries);
  put64(record, ZIP64_END_CENTRAL_OFFSET_AT, central_start.offset);
  w.put(record, 0, record_size);
  Bytes locator(ZIP64_LOCATOR_SIZE, 0);
  put32(locator, 0, SIG_ZIP64_LOCATOR);
  put32(locator, LOCATOR_DISK_AT, place.disk);
  put64(locator, LOCATOR_OFFSET_AT, place.offset);
  put32(locator, LOCATOR_TOTAL_DISKS_AT, uint32_t(place.disk) + 1);
  w.put(locator, 0, ZIP64_LOCATOR_SIZE);
}

uint64_t central_size(const Bytes& zip, uint64_t at) {
  return CENTRAL_HEADER_SIZE + uint64_t(get16(zip, at + CENTRAL_NAME_LENGTH_AT)) +
         get16(zip, at + CENTRAL_EXTRA_LENGTH_AT) + get16(zip, at + CENTRAL_COMMENT_LENGTH_AT);
}

}  // namespace

std::vector<Bytes> split_into_volumes(const Bytes& zip, const ZipLayout& layout,
                                      const VolumePlan& plan) {
  if (plan.first_capacity < sizeof SPANNING_MARKER)
    refuse(plan.split ? "the split size leaves no room for the archive's first record"
                      : "the volume size leaves no room for the archive on disk 1 beside the self-extractor");
  Writer w(plan);
  w.volumes[0].assign(SPANNING_MARKER, SPANNING_MARKER + sizeof SPANNING_MARKER);

  std::vector<const ZipEntry*> by_offset;
  for (const ZipEntry& e : layout.entries) by_offset.push_back(&e);
  std::stable_sort(by_offset.begin(), by_offset.end(), [](const ZipEntry* a, const ZipEntry* b) {
    return a->local_offset < b->local_offset;
  });
  std::vector<Place> local_places(layout.entries.size());
  for (const ZipEntry* e : by_offset)
    local_places[size_t(e - layout.entries.data())] = put_entry(w, zip, *e);

  uint64_t end_size = layout.comment_length + uint64_t(END_RECORD_SIZE);
  uint64_t zip64_size = 0;
  if (layout.zip64_end_offset)
    zip64_size = ZIP64_END_HEAD + get64(zip, layout.zip64_end_offset + ZIP64_END_SIZE_AT) +
                 ZIP64_LOCATOR_SIZE;

  Place central_start{};
  std::vector<uint16_t> central_disks;
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const ZipEntry& e = layout.entries[i];
    uint64_t at = e.central_offset;
    uint64_t size = central_size(zip, at);
    w.make_room(size, "the central directory record of \"" + e.name + "\"");
    if (i == 0) central_start = w.here();
    central_disks.push_back(w.here().disk);
    Bytes record(zip.begin() + long(at), zip.begin() + long(at + size));
    put16(record, CENTRAL_DISK_AT, local_places[i].disk);
    // A Zip64 field that holds the offset keeps it there, the 32-bit field its marker.
    if (e.offset_wide)
      put64(record, e.offset_field - at, local_places[i].offset);
    else
      put32(record, e.offset_field - at, local_places[i].offset);
    w.put(record, 0, size);
  }

  w.make_room(zip64_size + end_size, "the end-of-central-directory records");
  if (layout.entries.empty()) central_start = w.here();
  uint16_t last = w.here().disk;
  uint16_t last_entries = uint16_t(std::count(central_disks.begin(), central_disks.end(), last));
  if (zip64_size) put_zip64_end(w, zip, layout, zip64_size, central_start, last_entries);
  Bytes end(zip.begin() + long(layout.end_offset), zip.begin() + long(layout.end_offset + end_size));
  put16(end, END_THIS_DISK_AT, last);
  put16(end, END_CENTRAL_DISK_AT, central_start.disk);
  if (get16(end, END_DISK_ENTRIES_AT) != MARKED16) put16(end, END_DISK_ENTRIES_AT, last_entries);
  if (get32(end, END_CENTRAL_OFFSET_AT) != MARKED32)
    put32(end, END_CENTRAL_OFFSET_AT, central_start.offset);
  w.put(end, 0, end_size);
  return w.volumes;
}

std::string disk_folder(unsigned number) { return "disk" + std::to_string(number); }

std::string disk_label(unsigned number) {
  char label[16];
  snprintf(label, sizeof label, "PKBACK# %03u", number);
  return label;
}

std::string split_volume_name(const std::string& program_name, unsigned number) {
  size_t dot = program_name.rfind('.');
  size_t slash = program_name.rfind('/');
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  char digits[8];
  snprintf(digits, sizeof digits, ".%03u", number);
  return (dot == std::string::npos ? program_name : program_name.substr(0, dot)) + digits;
}

std::string volume_file_name(const std::string& program_name, bool named_exe) {
  size_t dot = program_name.rfind('.');
  std::string stem = dot == std::string::npos ? program_name : program_name.substr(0, dot);
  return stem + (named_exe ? ".EXE" : ".ZIP");
}
