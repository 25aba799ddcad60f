// Spanned archives: a set of volumes on removable disks labelled "PKBACK#" and a number,
// or (a split set) volume files beside the program: NAME.001, NAME.002, ... (the program
// itself holds the stub and its texts only).
#pragma once

#include "platform/platform.h"

struct SpanState {
  bool spanned;            // CF_SPANNED
  bool volumes_named_exe;  // CF_VOLUMES_EXE: volumes end in ".EXE", else ".ZIP"
  uint16_t disk_number;    // number of the disk last found in the drive
  bool split;              // CF_SPLIT: disk N is the file NAME.%03d beside the program
  uint32_t volume_length;  // split sets: the length of the volume file open
};

extern SpanState span;

enum { VOLUME_INVALID = 0xFFFF };

// Closes the archive handle, makes sure disk `wanted` is in the drive and opens its volume;
// in a split set opens the volume file beside the program, without a prompt, and ends the
// run naming the file when it is missing or not the size the set gives it.
void request_disk(uint16_t wanted, bool named_exe);
uint16_t read_volume_number(const char* drive);
// A split set's volume file `number` for reading, beside the program; HFILE_ERROR when
// it cannot be opened.
HFILE open_split_volume_file(uint16_t number);
// Ends the run: split volume `number` is cut short, grown or from another set.
[[noreturn]] void fail_wrong_volume(uint16_t number);
// A split set: opens every volume after the first and checks its length, ending the run
// naming the first one missing or wrong; so a run writes nothing from an incomplete set.
void check_split_volumes();
// In a split set, where each volume's length is known: moves on to the volume that the
// step of `size` bytes from the current position ends in, and answers what is left of the
// step there.
uint64_t pass_volume_ends(uint64_t size);
