// A split set is a ZIP split archive in the application note's sense: disk numbers in the
// central records and end records, offsets counted from each volume's start, the central
// directory and end records on the last volume, Zip64 records where the archive has them.
// The self-extractor holds the stub and the text block only, so it can be signed after the
// build; disk N is the file NAME.%03d beside it. The volumes are cut as for a set of disks
// (archive_out.cpp), every record whole on one volume as Info-ZIP zip -s writes them, so a
// volume may end a little short of SIZE. The stub knows the range of their lengths and the
// last one's exact length, and tells by these a volume that is cut short, grown or from
// another set. Every file is written under a temporary name and renamed when the whole set
// is written, the self-extractor last.
#include "make_sfx/split_set.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/system.h"
#include "make_sfx/volumes.h"
#include "base/config_block.h"

namespace {

const size_t MOST_HEAD_READ = size_t(4) << 20;  // a split set's self-extractor is a stub and texts
const uint8_t CONFIG_MARKER[8] = {0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02};
const uint16_t COMPLETE = 0xFFFF;

bool exists(const std::string& path) { return sys_exists(path); }

// The split_last_volume of OUTPUT's configuration record when OUTPUT is a finished
// self-extractor of a split set (which holds no archive: it ends where the archive would
// start); else 0.
unsigned earlier_volumes(const std::string& output_path) {
  int fd = sys_open_read(output_path);
  if (fd < 0) return 0;
  long long size = sys_file_size(fd);
  Bytes head;
  if (size >= 0 && uint64_t(size) <= MOST_HEAD_READ) {
    head.resize(size_t(size));
    if (sys_pread(fd, head.data(), head.size(), 0) != (long long)head.size()) head.clear();
  }
  sys_close(fd);
  auto at = std::search(head.begin(), head.end(), CONFIG_MARKER, CONFIG_MARKER + sizeof CONFIG_MARKER);
  if (head.end() - at < long(sizeof(ConfigBlock))) return 0;
  ConfigBlock block;
  memcpy(&block, &*at, sizeof block);
  if (block.completeness_word != COMPLETE || !(block.flags & CF_SPLIT) ||
      block.archive_start != head.size() || block.split_last_volume > MOST_SPLIT_VOLUMES)
    return 0;
  return block.split_last_volume;
}

// Removes the earlier set's volumes after `used`; answers how many there were.
}  // namespace

unsigned remove_stale(const std::string& output_path, unsigned used, unsigned earlier) {
  unsigned removed = 0;
  for (unsigned n = used + 1; n <= earlier; ++n) {
    std::string path = split_volume_name(output_path, n);
    if (sys_remove_file(path.c_str())) {
      ++removed;
    } else if (exists(path)) {
      refuse("cannot remove " + path + ", a volume of the earlier set: " + sys_error());
    }
  }
  return removed;
}

void print_closing(const BuildOptions& options, const PeLayout& pe, size_t entries,
                   uint64_t program_size, unsigned volumes, unsigned used, unsigned removed) {
  const std::string& out = options.output_path;
  printf("make-sfx: wrote %s (%s, %llu bytes, %s stub, flags %s)\n", out.c_str(),
         count_text(entries, "entry", "entries").c_str(), (unsigned long long)program_size,
         pe.pe32_plus ? "64-bit" : "32-bit", flag_names(options.flags).c_str());
  if (volumes == 1)
    printf("make-sfx: and the volume %s beside it; keep the two files in one folder\n",
           split_volume_name(out, 1).c_str());
  else
    printf("make-sfx: and %u volumes beside it, %s to %s; keep them in its folder\n", volumes,
           split_volume_name(out, 1).c_str(), split_volume_name(out, volumes).c_str());
  if (removed == 1)
    printf("make-sfx: removed %s, a volume of the earlier set that this one does not use\n",
           split_volume_name(out, used + 1).c_str());
  else if (removed > 1)
    printf("make-sfx: removed %u volumes of the earlier set that this one does not use, %s to %s\n",
           removed, split_volume_name(out, used + 1).c_str(),
           split_volume_name(out, used + removed).c_str());
}

std::vector<std::string> split_volume_paths(const std::string& output_path) {
  std::vector<std::string> paths;
  for (unsigned n = 1; n <= MOST_SPLIT_VOLUMES; ++n) paths.push_back(split_volume_name(output_path, n));
  return paths;
}

unsigned check_earlier_set(const std::string& output_path) {
  unsigned earlier = earlier_volumes(output_path);
  for (unsigned n = earlier + 1; n <= MOST_SPLIT_VOLUMES; ++n) {
    std::string path = split_volume_name(output_path, n);
    if (!exists(path)) continue;
    refuse(path + " exists and is no volume of an earlier split set of " + output_path +
           (earlier ? " (whose self-extractor names " + std::to_string(earlier) + ")" : "") +
           "; a split set would overwrite it. Move it away, or give OUTPUT another name");
  }
  return earlier;
}

void make_split_set(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                    Payload& payload, unsigned earlier, const BuildOptions& options) {
  uint64_t size = options.split_size;
  const std::string& out = options.output_path;
  ArchiveOut a;
  // The volume writer refuses a size that leaves a record no room on a volume of its own.
  archive_open(a, VolumePlan{size, size, 0, true, true}, nullptr,
               [&out](unsigned n) { return split_volume_name(out, n); });
  PackResult result = write_payload(a, payload);
  unsigned volumes = unsigned(a.volumes.size());
  uint64_t least = size;
  for (unsigned i = 0; i + 1 < volumes; ++i) least = std::min(least, volume_bytes(a, i));
  SplitLengths lengths{uint32_t(size), uint32_t(least), uint32_t(volume_bytes(a, volumes - 1)),
                       uint16_t(volumes)};
  // The end record's place in the last volume, where the self-extractor finds the central
  // directory (it probes no end record at start-up in a set).
  finish_image(head, pe, block_at, p, uint32_t(a.end_record.offset), result.total_uncompressed,
               options, lengths);
  OutFile program = out_create(out);
  out_write(program, head.data(), head.size());
  for (OutFile& volume : a.volumes) out_commit(volume);
  out_commit(program);
  unsigned removed = remove_stale(out, volumes, earlier);
  if (!options.quiet)
    print_closing(options, pe, result.entries, head.size(), volumes, volumes, removed);
}
