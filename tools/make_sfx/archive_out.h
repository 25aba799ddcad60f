// Writes a ZIP archive as it is made, entry by entry, into the self-extractor's file or
// into the volumes of a set, never holding more than one chunk of it. The archive is
// handed over as one logical stream (the offsets the records are made with count in it);
// the writer places each record and cuts entry data where a volume is full, the way a
// spanning zip tool writes them: the spanning marker first, entry data cut at any byte,
// but every record signature, local header with its name, extra field and encryption
// header, every data descriptor and every central record kept whole on one volume, since
// the stub reads those only whole from the volume it is on. A volume then ends a little
// short. The central records and end records get the disk numbers and offsets of the
// place they and their entries landed on. A single file is a set of one volume without a
// marker, inside the program file.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/out_file.h"

struct VolumePlan {
  uint64_t first_capacity;  // bytes of the archive that volume 1 has room for
  uint64_t capacity;        // bytes every later volume has room for
  uint32_t first_base;      // where the archive starts in volume 1's file (the program's
                            // archive_start when volume 1 is inside it, else 0)
  bool split;               // volumes are files beside the program (only the refusals differ)
  bool marker;              // a set: starts with the spanning marker
};

const uint64_t NO_LIMIT = UINT64_MAX;

// Where a record landed.
struct Place {
  uint16_t disk;    // 0-based, as the ZIP records count
  uint64_t offset;  // in that volume's file
};

struct ArchiveOut {
  VolumePlan plan;
  std::function<std::string(unsigned)> volume_path;  // the final name of volume n (1, 2, ...)
  std::vector<OutFile> volumes;  // the last one is open; volume 1 may be the program file
  uint64_t logical;              // bytes of the logical archive handed over so far
  uint64_t body_left;            // of the entry being written: data bytes still to come
  uint64_t tail;                 // ... and what must follow them whole (an AES code)
  std::vector<Place> entries;    // where each local header landed, in the order written
  std::vector<uint16_t> central_disks;  // the volume of each central record
  Place central_start;
  Place end_record;              // where the end record landed
};

// Starts the archive. `program`: the self-extractor's file with its head written, when
// volume 1 is inside it (a single file, a spanned set with .EXE volumes); else the
// volumes are all files of their own, named by `volume_path`.
void archive_open(ArchiveOut& a, const VolumePlan& plan, OutFile* program,
                  std::function<std::string(unsigned)> volume_path);

// One local entry: `head` (header, name, extra field and any encryption header), then
// `body` data bytes through archive_put_body, then `tail` (an AES code, a descriptor)
// through archive_end_entry. Answers the entry's index.
size_t archive_begin_entry(ArchiveOut& a, const Bytes& head, uint64_t body, uint64_t tail,
                           const std::string& name);
void archive_put_body(ArchiveOut& a, const uint8_t* data, size_t n);
void archive_end_entry(ArchiveOut& a, const Bytes& tail);

// A central record of entry `entry`; its local-header offset is at `offset_at` in
// `record`, 8 bytes wide when `wide` (a Zip64 field), else the 32-bit field.
void archive_put_central(ArchiveOut& a, Bytes record, size_t entry, uint64_t offset_at, bool wide,
                         const std::string& name);

// The end records: `zip64_end` (a Zip64 end record and locator, or empty) and the end
// record with its comment, both made for the logical archive.
void archive_put_end(ArchiveOut& a, Bytes zip64_end, Bytes end);

// The volumes' final sizes in bytes (volume 1's counted from first_base).
uint64_t volume_bytes(const ArchiveOut& a, size_t i);
