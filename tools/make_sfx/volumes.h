// Copying a checked ZIP archive (a ZIP INPUT) through the archive writer, entry by entry,
// and the names of volumes and disks.
#pragma once

#include <string>

#include "make_sfx/archive_out.h"
#include "make_sfx/bytes.h"
#include "make_sfx/zip_check.h"

// Writes every entry of `zip`, its central directory and end records through `a`.
void write_zip_through(ArchiveOut& a, const ZipInput& in, const ZipLayout& layout);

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
