// What goes into the archive, whichever the input: a folder, listed and checked, packed as
// it is written; or a ZIP file, read, normalised and checked, copied through.
#pragma once

#include <functional>

#include "make_sfx/archive_out.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/options.h"
#include "make_sfx/zip_check.h"

struct Payload {
  bool folder;
  FolderPlan plan;        // a folder's listing
  PackSettings settings;  // ... and how it is packed
  Bytes zip;              // a ZIP input
  ZipLayout layout;
};

// Writes the payload's archive through `out`; answers its entry count, sizes and whether
// it needed Zip64.
PackResult write_payload(ArchiveOut& out, Payload& payload);
