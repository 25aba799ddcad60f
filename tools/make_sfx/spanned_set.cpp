// A spanned set: the self-extractor for disk 1 and one volume file per disk, each disk a
// folder (disk1, disk2, ...) beside OUTPUT, with the label every disk must carry printed.
// With ".EXE" volumes the first volume is inside the self-extractor, after its text
// block: it ends the file, since the stub reads on to the file's end and then asks for
// disk 2. Every file is written under a temporary name and renamed at the end; then the
// disk folders of an earlier, larger set of the same OUTPUT lose their volumes.
#include "make_sfx/spanned_set.h"

#include <ctype.h>
#include <stdio.h>

#include "make_sfx/failure.h"
#include "make_sfx/system.h"
#include "make_sfx/volumes.h"
#include "make_sfx/zip64_write.h"
#include "base/config_block.h"

namespace {

// The disk's folder beside OUTPUT (in the current folder when OUTPUT names none).
std::string disk_dir(const BuildOptions& options, unsigned disk) {
  const std::string& out = options.output_path;
  return path_file_name(out) == out ? disk_folder(disk) : path_join(path_parent(out), disk_folder(disk));
}

std::string disk_path(const BuildOptions& options, unsigned disk, const std::string& file) {
  std::string base = disk_dir(options, disk);
  make_folders(base);
  return path_join(base, file);
}

// Removes `file` when it exists; answers whether it did.
bool remove_volume(const std::string& file) {
  if (!sys_exists(file)) return false;
  if (!sys_remove_file(file.c_str()))
    refuse("cannot remove " + file + ", a volume of the earlier set: " + sys_error());
  return true;
}

// What an earlier set of the same OUTPUT left that this one does not use: on disks 2 to
// `used`, a volume of the other form (.EXE where this set writes .ZIP, or the reverse);
// after them, every disk folder that holds a volume by its name in either form, as long
// as they follow on: those volumes, and the folder when nothing else is in it. Anything
// else stays. Answers how many disk folders after `used` held one.
unsigned remove_stale_disks(const BuildOptions& options, unsigned used) {
  std::string name = path_file_name(options.output_path);
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  for (unsigned disk = 2; disk <= used; ++disk)
    remove_volume(path_join(disk_dir(options, disk), volume_file_name(name, !named_exe)));
  unsigned stale = 0;
  for (unsigned disk = used + 1; disk <= MOST_DISKS; ++disk, ++stale) {
    std::string dir = disk_dir(options, disk);
    bool zip = remove_volume(path_join(dir, volume_file_name(name, false)));
    bool exe = remove_volume(path_join(dir, volume_file_name(name, true)));
    if (!zip && !exe) break;
    sys_remove_folder(dir.c_str());  // fails, as it should, where other files are
  }
  return stale;
}

void print_set(const ArchiveOut& a, const OutFile& program, const BuildOptions& options,
               size_t entries, unsigned stale) {
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  std::string name = path_file_name(options.output_path);
  std::string volume = volume_file_name(name, named_exe);
  printf("make-sfx: wrote a spanned set of %s (%s). Copy each folder onto its own\n"
         "disk, label the disk as shown, and start %s from disk 1:\n",
         count_text(a.volumes.size(), "disk", "disks").c_str(),
         count_text(entries, "entry", "entries").c_str(), name.c_str());
  for (size_t i = 0; i < a.volumes.size(); ++i) {
    std::string folder = disk_folder(unsigned(i + 1));
    std::string files;
    if (i == 0) files = folder + "/" + name + " (" + std::to_string(program.size) + " bytes)";
    if (i != 0 || !named_exe)
      files += (files.empty() ? "" : ", ") + folder + "/" + volume + " (" +
               std::to_string(a.volumes[i].size) + " bytes)";
    printf("  disk %zu, label \"%s\": %s\n", i + 1, disk_label(unsigned(i + 1)).c_str(), files.c_str());
  }
  unsigned first = unsigned(a.volumes.size() + 1);
  if (stale == 1)
    printf("make-sfx: removed the volume in %s, a disk of the earlier set that this one does "
           "not use\n", disk_folder(first).c_str());
  else if (stale > 1)
    printf("make-sfx: removed the volumes in %s to %s, disks of the earlier set that this one "
           "does not use\n", disk_folder(first).c_str(), disk_folder(first + stale - 1).c_str());
}

// The stub forms the volume name from its own: with ".EXE" volumes that is the
// self-extractor's name itself, so it must end in .exe.
void check_program_name(const BuildOptions& options) {
  std::string name = path_file_name(options.output_path);
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (char& c : extension) c = char(tolower(c));
  if ((options.flags & CF_VOLUMES_EXE) && extension != ".exe")
    refuse("with --volumes-exe every volume carries the self-extractor's name, so OUTPUT must end "
           "in .exe");
}

// A spanned set numbers disks in 16-bit fields; its Zip64 form is not written.
void refuse_zip64() {
  refuse("--volume-size: this archive needs Zip64 records (an entry of 4 GiB or more, or more "
         "than 65534 entries), which a spanned set of disks does not take");
}

}  // namespace

void make_spanned_set(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                      Payload& payload, const BuildOptions& options) {
  check_program_name(options);
  if (!payload.folder && payload.layout.zip64) refuse_zip64();
  // A folder's count and file sizes say it before anything is packed; the archive's own
  // size can only say it at the end.
  if (payload.folder) {
    if (payload.plan.items.size() >= ZIP64_ENTRY_LIMIT) refuse_zip64();
    for (const FolderItem& item : payload.plan.items)
      if (item.size >= ZIP64_LIMIT) refuse_zip64();
  }
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  uint64_t program_room = p.archive_start;
  if (options.volume_size <= program_room + LOCAL_HEADER_SIZE)
    refuse("disk 1 holds the self-extractor (" + std::to_string(program_room) +
           " bytes) and the start of the archive: the volume size must be well above that");
  std::string name = path_file_name(options.output_path);
  std::string volume = volume_file_name(name, named_exe);
  OutFile program = out_create(disk_path(options, 1, name));
  out_write(program, head.data(), head.size());
  program.sum_from = head.size();
  // With ".EXE" volumes, offsets on disk 1 count from the start of the self-extractor's file.
  VolumePlan plan{options.volume_size - program_room, options.volume_size,
                  named_exe ? p.archive_start : 0, false, true};
  ArchiveOut a;
  archive_open(a, plan, named_exe ? &program : nullptr,
               [&](unsigned n) { return disk_path(options, n, volume); });
  PackResult result = write_payload(a, payload);
  if (result.zip64) refuse_zip64();
  if (named_exe) program = a.volumes[0];
  FileTail tail{program.word_sum, program.size};
  // No end-record probe: the end record is on the last disk.
  finish_image(head, pe, block_at, p, 0, result.total_uncompressed, options, SplitLengths{0, 0, 0, 0},
               &tail);
  out_pwrite(program, 0, head.data(), head.size());
  for (size_t i = named_exe ? 1 : 0; i < a.volumes.size(); ++i) out_commit(a.volumes[i]);
  out_commit(program);
  unsigned stale = remove_stale_disks(options, unsigned(a.volumes.size()));
  if (!options.quiet) print_set(a, program, options, result.entries, stale);
}
