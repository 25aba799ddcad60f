/*
 * Writes the 7z self-extractor either as one file or as a stub plus split volumes. Both paths pack
 * or copy the payload through a CutOut, then let finish_image fill the stub's head with the
 * archive's lengths and totals. The single file writes a placeholder head first and rewrites it in
 * place at offset 0, so the head's length must not change. The split set writes the stub only
 * after every volume's length is known.
 */
#include "make_sfx/sevenz_build.h"

#include <stdio.h>
#include <string.h>

#include "make_sfx/failure.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/progress.h"
#include "make_sfx/sevenz_header.h"
#include "make_sfx/split_set.h"
#include "make_sfx/system.h"
#include "make_sfx/volumes.h"

namespace {

const size_t COPY_CHUNK = size_t(1) << 20;

// A .7z INPUT, copied as it is.
PackResult copy_seven_input(CutOut& out, const SevenInput& in) {
  int fd = sys_open_read(in.path.c_str());
  if (fd < 0) refuse("cannot read " + in.path + ": " + sys_error());
  Bytes chunk(COPY_CHUNK);
  uint64_t copied = 0;
  for (;;) {
    long long got = sys_read(fd, chunk.data(), chunk.size());
    if (got < 0) refuse("cannot read " + in.path + ": " + sys_error());
    if (got == 0) break;
    cut_write(out, chunk.data(), size_t(got));
    copied += uint64_t(got);
  }
  sys_close(fd);
  // A byte count that differs from the size recorded for the input means the file changed while it
  // was read, so the build refuses.
  if (copied != in.size) refuse(in.path + " changed while it was read; give it again when it is still");
  return PackResult{in.entries, in.total_uncompressed, false};
}

std::string entries_text(const Payload& payload, size_t entries) {
  // With encrypted names, the closing message shows no entry count.
  if (payload.seven_input && payload.seven_file.names_hidden) return "names encrypted";
  return count_text(entries, "entry", "entries");
}

}  // namespace

PackResult write_seven_payload(CutOut& out, Payload& payload) {
  if (payload.seven_input) return copy_seven_input(out, payload.seven_file);
  PackResult result = pack_folder_7z(out, payload.plan, payload.seven);
  // Only packing draws progress, so only that path clears the line; copying a .7z input never
  // draws it.
  progress_end(*payload.seven.progress);
  return result;
}

void make_seven_single(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                       Payload& payload, const BuildOptions& options) {
  OutFile program = out_create(options.output_path);
  out_write(program, head.data(), head.size());
  program.sum_from = head.size();
  CutOut out;
  // The stub reads the self-extractor's offsets as 32-bit values.
  cut_open_single(out, program, MOST_ARCHIVE_BYTES - p.archive_start);
  PackResult result = write_seven_payload(out, payload);
  FileTail tail{program.word_sum, program.size};
  finish_image(head, pe, block_at, p, 0, result.total_uncompressed, options,
               SplitLengths{0, 0, 0, 0}, &tail);
  // finish_image has filled head in place, so this overwrites the placeholder that was written
  // before packing.
  out_pwrite(program, 0, head.data(), head.size());
  out_commit(program);
  if (!options.quiet)
    printf("make-sfx: wrote %s (7z, %s, %llu bytes, %s stub, flags %s)\n",
           options.output_path.c_str(), entries_text(payload, result.entries).c_str(),
           (unsigned long long)program.size, pe.pe32_plus ? "64-bit" : "32-bit",
           flag_names(options.flags).c_str());
}

void make_seven_split(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                      Payload& payload, unsigned earlier, const BuildOptions& options) {
  if (options.split_size < SEVENZ_SIGNATURE_SIZE)
    refuse("a 7z split set's first volume must hold the archive's signature header: give a "
           "size of " + std::to_string(SEVENZ_SIGNATURE_SIZE) + " bytes or more");
  CutOut out;
  cut_open_split(out, options.output_path, options.split_size);
  PackResult result = write_seven_payload(out, payload);
  unsigned volumes = unsigned(out.volumes.size());
  // Every volume but the last holds split_size bytes. For example, 250 bytes written at 100 a
  // volume give three volumes, and the last one holds 50.
  uint64_t last = out.written - uint64_t(volumes - 1) * options.split_size;
  SplitLengths lengths{uint32_t(options.split_size), uint32_t(options.split_size), uint32_t(last),
                       uint16_t(volumes)};
  // The self-extractor holds none of the archive: archive_start is where the program ends.
  finish_image(head, pe, block_at, p, 0, result.total_uncompressed, options, lengths);
  OutFile program = out_create(options.output_path);
  out_write(program, head.data(), head.size());
  // Every volume is committed before the stub program, and then remove_stale is given the new
  // volume count and earlier.
  for (OutFile& volume : out.volumes) out_commit(volume);
  out_commit(program);
  unsigned removed = remove_stale(options.output_path, volumes, earlier);
  if (!options.quiet)
    print_closing(options, pe, result.entries, head.size(), volumes, volumes, removed);
}
