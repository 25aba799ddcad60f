// A spanned set: the self-extractor for disk 1 and one volume file per disk, each disk a
// folder (disk1, disk2, ...) beside OUTPUT, with the label every disk must carry printed.
#include "make_sfx/spanned_set.h"

#include <ctype.h>
#include <stdio.h>

#include <filesystem>

#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/sfx_image.h"
#include "make_sfx/volumes.h"
#include "base/config_block.h"

namespace {

// Disk 1 holds the self-extractor, which with ".EXE" volumes is itself the first volume.
struct SpannedSet {
  Bytes program;
  std::vector<Bytes> volumes;  // with ".EXE" volumes the first one is inside `program`
};

// The self-extractor of a spanned set: the stub, then the text block and, with ".EXE"
// volumes, the first volume, appended after the stub's last section. The first volume ends
// the file, since the stub reads on to the file's end and then asks for disk 2.
SpannedSet build_spanned_set(Bytes image, const PeLayout& pe, uint64_t block_at, const Bytes& text,
                             const Bytes& zip, const ZipLayout& layout,
                             const BuildOptions& options) {
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  Placement p = place_after_image(image, pe, text);
  uint64_t program_room = p.archive_start;
  if (options.volume_size <= program_room + LOCAL_HEADER_SIZE)
    refuse("disk 1 holds the self-extractor (" + std::to_string(program_room) +
           " bytes) and the start of the archive: the volume size must be well above that");
  // With ".EXE" volumes, offsets on disk 1 count from the start of the self-extractor's file.
  VolumePlan plan{options.volume_size - program_room, options.volume_size,
                  named_exe ? p.archive_start : 0, false};
  SpannedSet set;
  set.volumes = split_into_volumes(zip, layout, plan);
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  if (named_exe) image.insert(image.end(), set.volumes[0].begin(), set.volumes[0].end());
  // No end-record probe: the end record is on the last disk.
  finish_image(image, pe, block_at, p, 0, layout.total_uncompressed, options);
  set.program = image;
  return set;
}

void write_spanned_set(const SpannedSet& set, const BuildOptions& options, size_t entries) {
  namespace fs = std::filesystem;
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  fs::path output(options.output_path);
  std::string program = output.filename().string();
  std::string volume = volume_file_name(program, named_exe);
  fs::path base = output.parent_path();
  if (!options.quiet)
    printf("make-sfx: wrote a spanned set of %s (%s). Copy each folder onto its own\n"
           "disk, label the disk as shown, and start %s from disk 1:\n",
           count_text(set.volumes.size(), "disk", "disks").c_str(),
           count_text(entries, "entry", "entries").c_str(), program.c_str());
  for (size_t i = 0; i < set.volumes.size(); ++i) {
    std::string folder = disk_folder(unsigned(i + 1));
    std::error_code error;
    fs::create_directories(base / folder, error);
    if (error) refuse("cannot create the folder " + (base / folder).string() + ": " + error.message());
    std::string files;
    if (i == 0) {
      write_output((base / folder / program).string(), set.program);
      files = folder + "/" + program + " (" + std::to_string(set.program.size()) + " bytes)";
    }
    if (i != 0 || !named_exe) {
      write_output((base / folder / volume).string(), set.volumes[i]);
      files += (files.empty() ? "" : ", ") + folder + "/" + volume + " (" +
               std::to_string(set.volumes[i].size()) + " bytes)";
    }
    if (!options.quiet)
      printf("  disk %zu, label \"%s\": %s\n", i + 1, disk_label(unsigned(i + 1)).c_str(), files.c_str());
  }
}

// The stub forms the volume name from its own: with ".EXE" volumes that is the
// self-extractor's name itself, so it must end in .exe.
void check_program_name(const BuildOptions& options) {
  std::string extension = std::filesystem::path(options.output_path).extension().string();
  for (char& c : extension) c = char(tolower(c));
  if ((options.flags & CF_VOLUMES_EXE) && extension != ".exe")
    refuse("with --volumes-exe every volume carries the self-extractor's name, so OUTPUT must end "
           "in .exe");
}

}  // namespace

void make_spanned_set(const Bytes& stub, const PeLayout& pe, uint64_t block_at, const Bytes& text,
                      const Bytes& zip, const ZipLayout& layout, const BuildOptions& options) {
  check_program_name(options);
  // A spanned set numbers disks in 16-bit fields; its Zip64 form is not written.
  if (layout.zip64)
    refuse("--volume-size: this archive needs Zip64 records (an entry of 4 GiB or more, or more "
           "than 65534 entries), which a spanned set of disks does not take");
  SpannedSet set = build_spanned_set(stub, pe, block_at, text, zip, layout, options);
  write_spanned_set(set, options, layout.entries.size());
}
