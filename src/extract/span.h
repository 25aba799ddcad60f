// Spanned archives: a set of volumes on removable disks labelled "PKBACK#" and a number.
#pragma once

#include "platform/platform.h"

struct SpanState {
  bool spanned;            // CF_SPANNED
  bool volumes_named_exe;  // CF_VOLUMES_EXE: volumes end in ".EXE", else ".ZIP"
  uint16_t disk_number;    // number of the disk last found in the drive
};

extern SpanState span;

enum { VOLUME_INVALID = 0xFFFF };

// Closes the archive handle, makes sure disk `wanted` is in the drive and opens its volume.
void request_disk(uint16_t wanted, bool named_exe);
uint16_t read_volume_number(const char* drive);
