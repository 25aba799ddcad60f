// Packs a folder into a 7z archive (the solid format), written as it is made: the
// signature header's place, every block's packed stream, the header LZMA-compressed, and
// the signature header filled in last. Each block is one job of the pool (work_pool.h):
// it reads its files in order, takes their CRC-32s and streams them through liblzma's
// encoder (the x86 filter where the block has one, then LZMA2) into a spill file of its
// own; the main thread copies the finished blocks out in their order, encrypting them
// with 7zAES when there is a password. The encoders reserve their memory from a budget
// and wait while it is taken, so the builder stays under 1 GB whatever --jobs says.
// The listing's names are checked before (name_check.h); folders and empty files are
// items without data. With a password the header is encrypted too, so the names are
// hidden from whoever lacks it.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

#include "make_sfx/folder_zip.h"
#include "make_sfx/sevenz_out.h"

struct SevenSettings {
  std::string password;      // empty: no encryption
  int level;                 // liblzma's preset, 0 to 9
  unsigned jobs;             // compressing threads
  std::string spill_beside;  // blocks wait in files in this path's folder
  bool clamp_times;          // SOURCE_DATE_EPOCH: no time later than `latest`
  time_t latest;
  Progress* progress;        // or null
};

PackResult pack_folder_7z(CutOut& out, const FolderPlan& plan, const SevenSettings& settings);
