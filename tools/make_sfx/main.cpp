// make-sfx: turns the stub into a self-extractor. An archive from a streaming writer is
// first rewritten into the plain form the stub walks (zip_normalise.cpp), and names in
// UTF-8 get the flag that says so. The stub is copied, the text block and the archive are
// appended after its last section (outside the image, so the loader never maps or reads
// them), the archive's offsets are moved so the file stays a valid ZIP, and the stub's
// ConfigBlock receives the offsets, sizes, flags and, computed last over the finished
// bytes, the header CRC. Everything is built in memory and checked
// before the output file is written in one step. With --volume-size the checked archive
// goes to spanned_set.cpp instead, which writes one file per disk, and with --split to
// split_set.cpp, which writes the self-extractor and its volume files.
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>

#include "make_sfx/build_warnings.h"
#include "make_sfx/config_fill.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/look_resources.h"
#include "make_sfx/options.h"
#include "make_sfx/password_input.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/sfx_image.h"
#include "make_sfx/spanned_set.h"
#include "make_sfx/split_set.h"
#include "make_sfx/stub_location.h"
#include "make_sfx/text_block.h"
#include "make_sfx/volumes.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_normalise.h"

namespace {

const uint64_t FOUR_GIB = 0x100000000ull;

// Writing OUTPUT over INPUT would lose the input: the same file by any path (a link, a
// second name) is refused. An OUTPUT inside a folder INPUT is left out of the packing.
void refuse_output_over_input(const BuildOptions& options) {
  struct stat input, output;
  if (stat(options.input_path.c_str(), &input) != 0 || stat(options.output_path.c_str(), &output) != 0)
    return;
  if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
    refuse("OUTPUT " + options.output_path + " is the input " + options.input_path +
           " itself; writing it would destroy the input. Give OUTPUT another name");
}

// What the build writes: OUTPUT, or for a spanned set the disk folders beside it.
std::vector<std::string> written_paths(const BuildOptions& options) {
  std::vector<std::string> paths{options.output_path};
  if (options.volume_size) {
    std::string base = std::filesystem::path(options.output_path).parent_path().string();
    for (unsigned disk = 1; disk <= MOST_DISKS; ++disk)
      paths.push_back((base.empty() ? "" : base + "/") + disk_folder(disk));
  }
  if (options.split_size) {
    std::vector<std::string> volumes = split_volume_paths(options.output_path);
    paths.insert(paths.end(), volumes.begin(), volumes.end());
  }
  return paths;
}

Bytes load_archive(const BuildOptions& options) {
  std::error_code error;
  if (std::filesystem::is_directory(options.input_path, error)) {
    std::string password;
    if (options.encrypt) password = read_password(options.password_file);
    return pack_folder(options.input_path, password,
                       options.zipcrypto ? CIPHER_ZIPCRYPTO : CIPHER_AES_256,
                       written_paths(options), options.compression);
  }
  if (options.encrypt)
    refuse("--encrypt packs a folder; a ZIP file is used as it is (make it with "
           "7z a -tzip -mem=AES256 -p, or zip -e, and give --password instead)");
  if (options.compression_given)
    refuse("--method and --level pack a folder; a ZIP file is used as it is (make it with "
           "7z a -tzip -mm=LZMA, or give make-sfx the folder)");
  return read_input_file(options.input_path, "input");
}

// Without CF_PASSWORD the stub never asks, and every encrypted entry would stop the run
// with "No password specified": such a self-extractor could never unpack them.
void mark_protected(const ZipLayout& layout, BuildOptions& options) {
  if (!layout.encrypted_entries || (options.flags & CF_PASSWORD)) return;
  options.flags |= CF_PASSWORD;
  if (!options.quiet)
    fprintf(stderr,
            "make-sfx: %zu of %zu entries are encrypted; the self-extractor will ask for the "
            "password (as with --password)\n",
            layout.encrypted_entries, layout.entries.size());
}

// The sender's icon and version information go into the stub's own resources, before
// anything else is placed, so the header CRC and the signature cover them like the rest.
void apply_look(Bytes& image, const PeLayout& pe, const BuildOptions& options) {
  if (options.icon_path.empty() && options.version_strings.empty()) return;
  ResourceTree tree = read_resources(image, pe);
  if (!options.icon_path.empty())
    set_icon(tree, read_input_file(options.icon_path, "icon"), options.icon_path);
  if (!options.version_strings.empty()) set_version(tree, options.version_strings);
  replace_resources(image, pe, tree);
}

}  // namespace

int main(int argc, char** argv) {
  BuildOptions options;
  parse_options(argc, argv, options);
  refuse_output_over_input(options);
  if (options.stub_path.empty()) options.stub_path = default_stub(options.win64);
  Bytes text = build_text_block(options);
  Bytes image = read_input_file(options.stub_path, "stub");
  PeLayout pe = read_pe_layout(image);
  apply_look(image, pe, options);
  uint64_t block_at = find_config_block(image, pe);
  Bytes zip = load_archive(options);
  normalise_archive(zip);
  ZipLayout layout = check_archive(zip, options.split_size != 0);
  mark_utf8_names(zip, layout);
  mark_protected(layout, options);
  check_build_warnings(options, layout);

  if (options.volume_size) {
    make_spanned_set(image, pe, block_at, text, zip, layout, options);
    return 0;
  }
  if (options.split_size) {
    make_split_set(image, pe, block_at, text, zip, layout, options);
    return 0;
  }

  Placement p = place_after_image(image, pe, text);
  // Every offset the stub and the ZIP records hold is 32 bits.
  if (uint64_t(p.archive_start) + zip.size() >= FOUR_GIB)
    refuse("the self-extractor would be 4 GiB or larger");
  relocate_archive(zip, layout, p.archive_start);
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  image.insert(image.end(), zip.begin(), zip.end());

  finish_image(image, pe, block_at, p, uint32_t(p.archive_start + layout.end_offset),
               layout.total_uncompressed, options);
  write_output(options.output_path, image);
  if (!options.quiet)
    printf("make-sfx: wrote %s (%s, %zu bytes, %s stub, flags %s)\n", options.output_path.c_str(),
           count_text(layout.entries.size(), "entry", "entries").c_str(), image.size(),
           pe.pe32_plus ? "64-bit" : "32-bit", flag_names(options.flags).c_str());
  return 0;
}
