// Packs a folder into a ZIP archive the stub can unpack, listed and checked as a whole
// before any file is read (folder_walk.h, name_check.h): every file deflated (libdeflate,
// --level) or with --method lzma compressed with LZMA (entry_compress.h), or stored when
// the method does not shrink it, a directory entry for every folder
// (empty ones included), DOS times from the files, names relative with '/', sorted so the
// same tree always gives the same bytes, sizes in the local headers (no data descriptors).
// Names outside ASCII are stored as Linux has them, in UTF-8, with flag bit 11; a name that
// is not UTF-8 is refused.
// With a password every file is encrypted (folders carry no data and stay plain), with
// WinZip AES-256 (AE-2) or the traditional cipher, each with its own random salt or
// header, so only an unencrypted pack is the same bytes every time.
// The archive is written as it is made (folder_pack.cpp): files are compressed in pieces
// by a pool of threads and written in archive order, so neither the payload nor its
// compressed form is ever held whole.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "make_sfx/archive_out.h"
#include "make_sfx/bytes.h"
#include "make_sfx/folder_walk.h"

enum Cipher { CIPHER_AES_256, CIPHER_ZIPCRYPTO };

struct Progress;

struct PackSettings {
  std::string password;      // empty: no encryption
  Cipher cipher;
  bool lzma;                 // --method lzma (method 14); else deflate (method 8)
  int level;                 // deflate: 0 stored, 1-12 libdeflate's levels; LZMA: 0-9,
                             // liblzma's presets
  unsigned jobs;             // compressing threads
  std::string spill_beside;  // a large file's compressed pieces wait in a file in this
                             // path's folder until its size is known
  bool clamp_times;          // SOURCE_DATE_EPOCH: no time later than `latest`
  time_t latest;
  Progress* progress;        // or null
};

struct FolderPlan {
  std::vector<FolderItem> items;  // sorted by name
  uint64_t total_bytes;           // of every file, from the listing
};

struct PackResult {
  size_t entries;
  uint64_t total_uncompressed;
  bool zip64;                     // some value needed a Zip64 field or record
};

// Lists the folder and checks every name and size before anything is read. `leave_out`:
// files and folders not to pack even when they lie in the folder (what the build writes).
FolderPlan plan_folder(const std::string& folder, const std::vector<std::string>& leave_out);

// Packs the listed files into `out`, which was opened on the output.
PackResult pack_folder_into(ArchiveOut& out, const FolderPlan& plan, const PackSettings& settings);

// The whole archive in memory (for tests): deflate unless `lzma`, level 9, two threads.
Bytes pack_folder(const std::string& folder, const std::string& password = "",
                  Cipher cipher = CIPHER_AES_256, const std::vector<std::string>& leave_out = {},
                  bool lzma = false);
