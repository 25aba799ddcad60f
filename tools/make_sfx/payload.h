// What goes into the archive, whichever the input: a folder, listed and checked, packed as
// it is written; or a ZIP file, read, normalised and checked, copied through.
#pragma once

#include <functional>

#include "make_sfx/archive_out.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/options.h"
#include "make_sfx/sevenz_input.h"
#include "make_sfx/sevenz_pack.h"
#include "make_sfx/zip_check.h"

struct Payload {
  bool folder;
  FolderPlan plan;        // a folder's listing
  PackSettings settings;  // ... and how it is packed
  ZipInput zip;           // a ZIP input
  ZipLayout layout;
  SevenSettings seven;    // --format 7z: how a folder is packed
  bool seven_input;       // a .7z INPUT, taken as it is ...
  SevenInput seven_file;  // ... as read
};

// Writes the payload's archive through `out`; answers its entry count, sizes and whether
// it needed Zip64.
PackResult write_payload(ArchiveOut& out, Payload& payload);
// The same for a 7z payload.
PackResult write_seven_payload(CutOut& out, Payload& payload);
