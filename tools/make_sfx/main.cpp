// make-sfx: turns the stub into a self-extractor. An archive from a streaming writer is
// first rewritten into the plain form the stub walks (zip_normalise.cpp), and names in
// UTF-8 get the flag that says so. The stub is copied, the text block and the archive
// become its last PE section "_vellox_", the archive's offsets are moved so the file stays
// a valid ZIP, and the stub's ConfigBlock receives the offsets, sizes, flags and, computed
// last over the finished bytes, the header CRC. Everything is built in memory and checked
// before the output file is written in one step. With --volume-size the checked archive
// goes to spanned_set.cpp instead, which writes one file per disk.
#include <stdio.h>

#include <filesystem>

#include "make_sfx/config_fill.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/options.h"
#include "make_sfx/password_input.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/sfx_image.h"
#include "make_sfx/spanned_set.h"
#include "make_sfx/stub_location.h"
#include "make_sfx/text_block.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_normalise.h"

namespace {

const uint64_t FOUR_GIB = 0x100000000ull;

Bytes load_archive(const BuildOptions& options) {
  std::error_code error;
  if (std::filesystem::is_directory(options.input_path, error)) {
    std::string password;
    if (options.encrypt) password = read_password(options.password_file);
    return pack_folder(options.input_path, password,
                       options.zipcrypto ? CIPHER_ZIPCRYPTO : CIPHER_AES_256);
  }
  if (options.encrypt)
    refuse("--encrypt packs a folder; a ZIP file is used as it is (make it with "
           "7z a -tzip -mem=AES256 -p, or zip -e, and give --password instead)");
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

// The section must end on the file alignment, and the archive must end the file, since
// the stub and every zip reader find the end record there. The zeros that fill up the
// alignment therefore go before the text block, where neither ever reads them, and the
// archive comment stays the user's.
Placement place_section(const Bytes& stub, const PeLayout& pe, const Bytes& text, const Bytes& zip) {
  uint64_t raw = next_raw_offset(stub, pe);
  uint64_t content = text.size() + zip.size();
  uint64_t file_end = align_up(raw + content, pe.file_alignment);
  if (file_end >= FOUR_GIB) refuse("the self-extractor would be 4 GiB or larger");
  uint64_t padding = file_end - raw - content;
  Placement p;
  p.text_block_offset = uint32_t(raw + padding);
  p.archive_start = uint32_t(raw + padding + text.size());
  p.content_size = uint32_t(file_end - raw);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  BuildOptions options;
  parse_options(argc, argv, options);
  if (options.stub_path.empty()) options.stub_path = default_stub(options.win64);
  Bytes text = build_text_block(options);
  Bytes image = read_input_file(options.stub_path, "stub");
  PeLayout pe = read_pe_layout(image);
  uint64_t block_at = find_config_block(image, pe);
  Bytes zip = load_archive(options);
  normalise_archive(zip);
  ZipLayout layout = check_archive(zip);
  mark_utf8_names(zip, layout);
  mark_protected(layout, options);

  if (options.volume_size) {
    make_spanned_set(image, pe, block_at, text, zip, layout, options);
    return 0;
  }

  uint32_t section_offset = uint32_t(next_raw_offset(image, pe));
  Placement p = place_section(image, pe, text, zip);
  relocate_archive(zip, layout, p.archive_start);
  add_last_section(image, pe, SECTION_NAME, section_offset, p.content_size);
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  image.insert(image.end(), zip.begin(), zip.end());

  finish_image(image, pe, block_at, p, uint32_t(p.archive_start + layout.end_offset),
               layout.total_uncompressed, options);
  write_output(options.output_path, image);
  if (!options.quiet)
    printf("make-sfx: wrote %s (%zu entries, %zu bytes, %s stub, flags %s)\n",
           options.output_path.c_str(), layout.entries.size(), image.size(),
           pe.pe32_plus ? "64-bit" : "32-bit", flag_names(options.flags).c_str());
  return 0;
}
