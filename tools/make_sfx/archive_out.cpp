#include "make_sfx/archive_out.h"

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/zip_reader.h"

namespace {

// The walk that passes over an entry steps 4 bytes at a time through what follows on the
// next volume, so the part of an entry's data (and descriptor) that ends there is made a
// multiple of 4 long: the next header then lines up with the steps.
const uint32_t STEP = 4;
const unsigned MOST_VOLUMES = 999;  // three-digit numbers and disk labels
const uint16_t MARKED16 = 0xFFFF;   // the value is in the Zip64 end record
const uint8_t SPANNING_MARKER[4] = {0x50, 0x4B, 0x07, 0x08};

uint64_t volume_start(const ArchiveOut& a, size_t i) { return i == 0 ? a.plan.first_base : 0; }

uint64_t room(const ArchiveOut& a) {
  size_t i = a.volumes.size() - 1;
  uint64_t capacity = i == 0 ? a.plan.first_capacity : a.plan.capacity;
  return capacity - volume_bytes(a, i);
}

Place here(const ArchiveOut& a) {
  return Place{uint16_t(a.volumes.size() - 1), a.volumes.back().size};
}

void next_volume(ArchiveOut& a) {
  if (!a.volume_path)
    refuse("the self-extractor would be 4 GiB or larger; --split SIZE puts the archive into "
           "volume files beside it");
  if (a.volumes.size() == MOST_VOLUMES)
    refuse("the set would need more than " + std::to_string(MOST_VOLUMES) +
           (a.plan.split ? " volumes, more than three-digit numbers name: give a larger size"
                         : " disks, whose labels would not fit on a disk"));
  a.volumes.push_back(out_create(a.volume_path(unsigned(a.volumes.size() + 1))));
}

void put(ArchiveOut& a, const uint8_t* data, size_t n) {
  out_write(a.volumes.back(), data, n);
}

// A record that must stay whole: on this volume if it fits, else at the next one's start.
void make_room(ArchiveOut& a, uint64_t n, const std::string& what) {
  if (n > a.plan.capacity)
    refuse(what + " takes " + std::to_string(n) + " bytes, more than " +
           (a.plan.split ? "a volume of this split size holds" : "a disk of this volume size holds"));
  if (room(a) < n) next_volume(a);
}

// How many data bytes go onto this volume before the next one starts: all that is left
// when the rest and the tail fit, else what fills it, less what keeps the rest in step.
// Asked again after part of it was written, it answers the remainder of the same cut.
uint64_t body_on_this_volume(const ArchiveOut& a) {
  uint64_t r = room(a);
  if (a.body_left + a.tail <= r) return a.body_left;
  uint64_t take = std::min(r, a.body_left);
  uint64_t rest = a.body_left - take + a.tail;
  uint64_t shift = (STEP - rest % STEP) % STEP;
  if (rest + shift <= a.plan.capacity) take -= std::min(take, shift);
  return take;
}

}  // namespace

uint64_t volume_bytes(const ArchiveOut& a, size_t i) {
  return a.volumes[i].size - volume_start(a, i);
}

void archive_open(ArchiveOut& a, const VolumePlan& plan, OutFile* program,
                  std::function<std::string(unsigned)> volume_path) {
  a.plan = plan;
  a.volume_path = volume_path;
  a.volumes.clear();
  a.logical = 0;
  a.body_left = a.tail = 0;
  if (plan.marker && plan.first_capacity < sizeof SPANNING_MARKER)
    refuse(plan.split ? "the split size leaves no room for the archive's first record"
                      : "the volume size leaves no room for the archive on disk 1 beside the self-extractor");
  a.volumes.push_back(program ? *program : out_create(volume_path(1)));
  if (plan.marker) put(a, SPANNING_MARKER, sizeof SPANNING_MARKER);
}

size_t archive_begin_entry(ArchiveOut& a, const Bytes& head, uint64_t body, uint64_t tail,
                           const std::string& name) {
  // With room for 4 data bytes behind the head, the first cut of the data can always put
  // the rest on the next volume in step (see body_on_this_volume).
  make_room(a, head.size() + STEP, "the local header of \"" + name + "\"");
  a.entries.push_back(here(a));
  put(a, head.data(), head.size());
  a.body_left = body;
  a.tail = tail;
  a.logical += head.size() + body + tail;
  return a.entries.size() - 1;
}

void archive_put_body(ArchiveOut& a, const uint8_t* data, size_t n) {
  while (n > 0) {
    uint64_t take = std::min<uint64_t>(n, body_on_this_volume(a));
    if (take == 0) {
      next_volume(a);
      continue;
    }
    put(a, data, size_t(take));
    data += take;
    n -= size_t(take);
    a.body_left -= take;
  }
}

void archive_end_entry(ArchiveOut& a, const Bytes& tail) {
  if (tail.size() > room(a)) next_volume(a);
  put(a, tail.data(), tail.size());
  a.tail = 0;
}

void archive_put_central(ArchiveOut& a, Bytes record, size_t entry, uint64_t offset_at, bool wide,
                         const std::string& name) {
  make_room(a, record.size(), "the central directory record of \"" + name + "\"");
  if (a.central_disks.empty()) a.central_start = here(a);
  a.central_disks.push_back(here(a).disk);
  const Place& local = a.entries[entry];
  put16(record, CENTRAL_DISK_AT, local.disk);
  // A Zip64 field that holds the offset keeps it there, the 32-bit field its marker.
  if (wide)
    put64(record, offset_at, local.offset);
  else
    put32(record, offset_at, uint32_t(local.offset));
  put(a, record.data(), record.size());
}

void archive_put_end(ArchiveOut& a, Bytes zip64_end, Bytes end) {
  make_room(a, zip64_end.size() + end.size(), "the end-of-central-directory records");
  if (a.central_disks.empty()) a.central_start = here(a);
  uint16_t last = here(a).disk;
  uint16_t last_entries =
      uint16_t(std::count(a.central_disks.begin(), a.central_disks.end(), last));
  if (!zip64_end.empty()) {
    size_t locator = zip64_end.size() - ZIP64_LOCATOR_SIZE;
    Place record = here(a);
    put32(zip64_end, ZIP64_END_THIS_DISK_AT, last);
    put32(zip64_end, ZIP64_END_CENTRAL_DISK_AT, a.central_start.disk);
    put64(zip64_end, ZIP64_END_DISK_ENTRIES_AT, last_entries);
    put64(zip64_end, ZIP64_END_CENTRAL_OFFSET_AT, a.central_start.offset);
    put32(zip64_end, locator + LOCATOR_DISK_AT, last);
    put64(zip64_end, locator + LOCATOR_OFFSET_AT, record.offset);
    put32(zip64_end, locator + LOCATOR_TOTAL_DISKS_AT, uint32_t(last) + 1);
    put(a, zip64_end.data(), zip64_end.size());
  }
  a.end_record = here(a);
  put16(end, END_THIS_DISK_AT, last);
  put16(end, END_CENTRAL_DISK_AT, a.central_start.disk);
  if (get16(end, END_DISK_ENTRIES_AT) != MARKED16) put16(end, END_DISK_ENTRIES_AT, last_entries);
  // The true offset even where a Zip64 end record gives it too: it fits, as every volume
  // and every self-extractor is below 4 GiB, and the self-extractor reads it from here.
  put32(end, END_CENTRAL_OFFSET_AT, uint32_t(a.central_start.offset));
  put(a, end.data(), end.size());
}
