// Splitting a checked archive into the volumes of a spanned set, the way a spanning zip
// tool writes them: the spanning marker first, entry data cut at any byte, but every
// record signature, every local header with its name, extra field and encryption header,
// every data descriptor and every central record kept whole on one volume, since the stub
// reads those only whole from the volume it is on. A volume then ends a little short.
// Zip64 records keep their form, their disk numbers and offsets those of the set.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/zip_check.h"

struct VolumePlan {
  uint64_t first_capacity;  // bytes of the archive that disk 1 has room for
  uint64_t capacity;        // bytes every later disk has room for
  uint32_t first_base;      // file offset of the first volume's start (archive_start when
                            // disk 1's volume is the self-extractor itself, else 0)
  bool split;               // volumes are files beside the program (only the refusals differ)
};

// The volumes, disk 1's first. Central directory offsets and disk numbers, and the end
// record's, are those of the set. Refuses a plan whose disks cannot hold a record whole.
std::vector<Bytes> split_into_volumes(const Bytes& zip, const ZipLayout& layout,
                                      const VolumePlan& plan);

// A FAT volume label holds 11 characters: "PKBACK# " and three digits.
const unsigned MOST_DISKS = 999;

// The label disk `number` (1, 2, ...) must carry: "PKBACK# 001".
std::string disk_label(unsigned number);

// The folder beside OUTPUT that holds what goes onto disk `number`: "disk1".
std::string disk_folder(unsigned number);

// The volume file name the stub looks for beside `program_name`: everything from the
// file name's last '.' replaced by ".EXE" or ".ZIP" (appended when it has none).
std::string volume_file_name(const std::string& program_name, bool named_exe);

// A split set's volume `number` (1, 2, ...) beside the self-extractor `program_name`:
// everything from the file name's last '.' replaced by the number in three digits, as
// setup.exe -> setup.001 (appended when it has none).
std::string split_volume_name(const std::string& program_name, unsigned number);
