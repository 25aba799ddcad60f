/*
 * Sends archive bytes either into the program file after the stub or across numbered volume files,
 * and rewrites bytes written earlier. cut_open_single or cut_open_split sets up a CutOut, and
 * cut_write appends while counting `written` against `room`. cut_patch maps an archive offset back
 * to its file and offset through file_at, so it reaches only bytes cut_write has already written.
 */
#include "make_sfx/sevenz_out.h"

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/split_set.h"
#include "make_sfx/volumes.h"

namespace {

// The file and offset where archive byte `at` lies.
OutFile& file_at(CutOut& c, uint64_t at, uint64_t& offset) {
  if (c.program) {
    offset = c.program->sum_from + at;
    return *c.program;
  }
  // With volumes of 100 bytes, byte 250 lies in volumes[2] (the third file) at offset 50.
  offset = at % c.volume_size;
  return c.volumes[size_t(at / c.volume_size)];
}

}  // namespace

void cut_open_single(CutOut& c, OutFile& program, uint64_t room) {
  c.program = &program;
  c.room = room;
  c.volume_size = 0;
  c.written = 0;
}

void cut_open_split(CutOut& c, const std::string& output_path, uint64_t volume_size) {
  c.program = nullptr;
  c.room = uint64_t(volume_size) * MOST_SPLIT_VOLUMES;
  c.volume_size = volume_size;
  c.output_path = output_path;
  c.written = 0;
}

void cut_write(CutOut& c, const uint8_t* data, size_t n) {
  // The check is made as n against room minus written, so it cannot overflow.
  if (n > c.room - c.written)
    refuse(c.program ? "the self-extractor would be 4 GiB or larger; --split SIZE puts the "
                       "archive into volume files beside it"
                     : "the set would need more than " + std::to_string(MOST_SPLIT_VOLUMES) +
                           " volumes, more than three-digit numbers name: give a larger size");
  while (n > 0) {
    if (c.program) {
      out_write(*c.program, data, n);
      c.written += n;
      return;
    }
    // A volume opens only when written sits exactly on a boundary with no file yet for it. With
    // 100-byte volumes, written 100 and one volume, this creates the second one.
    if (c.written % c.volume_size == 0 && c.written / c.volume_size == c.volumes.size())
      c.volumes.push_back(out_create(split_volume_name(c.output_path, unsigned(c.volumes.size() + 1))));
    size_t take = size_t(std::min<uint64_t>(n, c.volume_size - c.written % c.volume_size));
    out_write(c.volumes.back(), data, take);
    data += take, n -= take, c.written += take;
  }
}

void cut_patch(CutOut& c, uint64_t at, const Bytes& data) {
  for (size_t i = 0; i < data.size();) {
    uint64_t offset;
    OutFile& f = file_at(c, at + i, offset);
    // In a split set a patch stops at the volume's end and continues in the next one.
    size_t take = c.program ? data.size() - i
                            : size_t(std::min<uint64_t>(data.size() - i, c.volume_size - offset));
    out_patch_zeros(f, offset, data.data() + i, take);
    i += take;
  }
}
