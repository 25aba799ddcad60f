// A split set is a ZIP split archive in the application note's sense: disk numbers in the
// central records and end records, offsets counted from each volume's start, the central
// directory and end records on the last volume, Zip64 records where the archive has them.
// The self-extractor holds the stub and the text block only, so it can be signed after the
// build; disk N is the file NAME.%03d beside it. The volumes are cut as for a set of disks
// (volumes.cpp), every record whole on one volume as Info-ZIP zip -s writes them, so a
// volume may end a little short of SIZE. The stub knows the range of their lengths and the
// last one's exact length, and tells by these a volume that is cut short, grown or from
// another set.
#include "make_sfx/split_set.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/sfx_image.h"
#include "make_sfx/volumes.h"

std::vector<std::string> split_volume_paths(const std::string& output_path) {
  std::vector<std::string> paths;
  for (unsigned n = 1; n <= MOST_SPLIT_VOLUMES; ++n) paths.push_back(split_volume_name(output_path, n));
  return paths;
}

void make_split_set(const Bytes& stub, const PeLayout& pe, uint64_t block_at, const Bytes& text,
                    const Bytes& zip, const ZipLayout& layout, const BuildOptions& options) {
  Bytes image = stub;
  Placement p = place_after_image(image, pe, text);
  uint64_t size = options.split_size;
  // The volume writer refuses a size that leaves a record no room on a volume of its own.
  std::vector<Bytes> volumes = split_into_volumes(zip, layout, VolumePlan{size, size, 0, true});
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  uint64_t least = size;
  for (size_t i = 0; i + 1 < volumes.size(); ++i) least = std::min<uint64_t>(least, volumes[i].size());
  SplitLengths lengths{uint32_t(size), uint32_t(least), uint32_t(volumes.back().size()),
                       uint16_t(volumes.size())};
  // No end-record probe: the end record is on the last volume.
  finish_image(image, pe, block_at, p, 0, layout.total_uncompressed, options, lengths);
  write_output(options.output_path, image);
  for (size_t i = 0; i < volumes.size(); ++i)
    write_output(split_volume_name(options.output_path, unsigned(i + 1)), volumes[i]);
  if (options.quiet) return;
  printf("make-sfx: wrote %s (%s, %zu bytes, %s stub, flags %s)\n", options.output_path.c_str(),
         count_text(layout.entries.size(), "entry", "entries").c_str(), image.size(),
         pe.pe32_plus ? "64-bit" : "32-bit", flag_names(options.flags).c_str());
  if (volumes.size() == 1)
    printf("make-sfx: and the volume %s beside it; keep the two files in one folder\n",
           split_volume_name(options.output_path, 1).c_str());
  else
    printf("make-sfx: and %zu volumes beside it, %s to %s; keep them in its folder\n",
           volumes.size(), split_volume_name(options.output_path, 1).c_str(),
           split_volume_name(options.output_path, unsigned(volumes.size())).c_str());
}
