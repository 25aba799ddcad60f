// make-sfx: turns the stub into a self-extractor. The stub is copied, the text block and
// the archive become its last PE section "_vellox_", the archive's offsets are moved so
// the file stays a valid ZIP, and the stub's ConfigBlock receives the offsets, sizes,
// flags and, computed last over the finished bytes, the header CRC. Everything is built
// in memory and checked before the output file is written in one step.
#include <ctype.h>
#include <stdio.h>

#include <filesystem>

#include "make_sfx/config_fill.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/options.h"
#include "make_sfx/password_input.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/text_block.h"
#include "make_sfx/volumes.h"
#include "make_sfx/zip_check.h"

namespace {

const char SECTION_NAME[8] = {'_', 'v', 'e', 'l', 'l', 'o', 'x', '_'};
const uint16_t COMPLETE = 0xFFFF;
const uint64_t FOUR_GIB = 0x100000000ull;

Bytes load_archive(const BuildOptions& options) {
  std::error_code error;
  if (std::filesystem::is_directory(options.input_path, error)) {
    std::string password;
    if (options.encrypt) password = read_password(options.password_file);
    return pack_folder(options.input_path, password);
  }
  if (options.encrypt)
    refuse("--encrypt packs a folder; a ZIP file is used as it is (make it with zip -e and "
           "give --password instead)");
  return read_input_file(options.input_path, "input");
}

// Without CF_PASSWORD the stub never asks, and every encrypted entry would stop the run
// with "No password specified": such a self-extractor could never unpack them.
void mark_protected(const ZipLayout& layout, BuildOptions& options) {
  if (!layout.encrypted_entries || (options.flags & CF_PASSWORD)) return;
  options.flags |= CF_PASSWORD;
  fprintf(stderr,
          "make-sfx: %zu of %zu entries are encrypted; the self-extractor will ask for the "
          "password (as with --password)\n",
          layout.encrypted_entries, layout.entries.size());
}

struct Placement {
  uint32_t text_block_offset;  // start of the new section
  uint32_t archive_start;
  uint32_t content_size;       // text block and archive
  uint32_t padding;            // zeros up to the file alignment
};

Placement place_section(const Bytes& stub, const PeLayout& pe, const Bytes& text, const Bytes& zip,
                        const ZipLayout& layout) {
  uint64_t raw = next_raw_offset(stub, pe);
  uint64_t content = text.size() + zip.size();
  uint64_t file_end = align_up(raw + content, pe.file_alignment);
  if (file_end >= FOUR_GIB) refuse("the self-extractor would be 4 GiB or larger");
  Placement p;
  p.text_block_offset = uint32_t(raw);
  p.archive_start = uint32_t(raw + text.size());
  p.content_size = uint32_t(content);
  p.padding = uint32_t(file_end - raw - content);
  if (layout.comment_length + p.padding > MAX_COMMENT_LENGTH)
    refuse("the archive comment is too long to take in the " + std::to_string(p.padding) +
           " bytes of section padding");
  return p;
}

void fill_config_block(Bytes& image, uint64_t block_at, const PeLayout& pe, const Placement& p,
                       uint32_t eocd_offset, const ZipLayout& layout, const BuildOptions& options) {
  ConfigBlock block = read_config_block(image, block_at);
  block.header_crc = 0;
  block.archive_start = p.archive_start;
  block.text_block_offset = p.text_block_offset;
  block.eocd_offset = eocd_offset;
  block.total_uncompressed = uint32_t(layout.total_uncompressed);
  block.flags = options.flags;
  block.completeness_word = COMPLETE;
  block.expected_entry_point = pe.entry_point;
  write_config_block(image, block_at, block);
  if (options.header_crc) {
    block.header_crc = compute_header_crc(image, block_at, pe);
    write_config_block(image, block_at, block);
  }
}

// With the CRC over the headers the checksum field must stay 0: it lies inside the CRC
// and the checksum in turn covers the CRC. Otherwise it is computed last, over every byte.
void set_pe_checksum(Bytes& image, const PeLayout& pe, const BuildOptions& options) {
  bool crc_covers_headers = options.header_crc && !(options.flags & CF_CRC_AFTER_HEADERS);
  if (!crc_covers_headers) put32(image, checksum_field_offset(pe), pe_checksum(image, pe));
}

// One volume file per disk, in folders disk1, disk2, ... beside OUTPUT; disk 1 also holds
// the self-extractor, which with ".EXE" volumes is itself the first volume.
struct SpannedSet {
  Bytes program;
  std::vector<Bytes> volumes;  // with ".EXE" volumes the first one is inside `program`
};

// The self-extractor of a spanned set: the stub, the text block and, with ".EXE" volumes,
// the first volume, which must end the file, since the stub reads on to the file's end and
// then asks for disk 2. The zeros that keep the section on the file alignment therefore go
// before the text block, where the stub never reads them, instead of after the archive.
SpannedSet build_spanned_set(Bytes image, PeLayout pe, uint64_t block_at, const Bytes& text,
                             const Bytes& zip, const ZipLayout& layout,
                             const BuildOptions& options) {
  bool named_exe = (options.flags & CF_VOLUMES_EXE) != 0;
  uint64_t raw = next_raw_offset(image, pe);
  uint64_t before_archive = raw + text.size();
  uint64_t program_room = named_exe ? before_archive + pe.file_alignment - 1
                                    : align_up(before_archive, pe.file_alignment);
  if (options.volume_size <= program_room + LOCAL_HEADER_SIZE)
    refuse("disk 1 holds the self-extractor (" + std::to_string(program_room) +
           " bytes) and the start of the archive: the volume size must be well above that");
  VolumePlan plan{options.volume_size - program_room, options.volume_size, 0};
  SpannedSet set;
  set.volumes = split_into_volumes(zip, layout, plan);
  uint64_t inside = named_exe ? set.volumes[0].size() : 0;
  uint64_t padding = align_up(before_archive + inside, pe.file_alignment) - (before_archive + inside);
  Placement p;
  p.text_block_offset = uint32_t(raw + padding);
  p.archive_start = uint32_t(raw + padding + text.size());
  p.content_size = uint32_t(padding + text.size() + inside);
  p.padding = 0;
  if (named_exe) {
    // Offsets on disk 1 count from the start of the self-extractor's file.
    plan.first_base = p.archive_start;
    set.volumes = split_into_volumes(zip, layout, plan);
  }
  add_last_section(image, pe, SECTION_NAME, uint32_t(raw), p.content_size);
  image.resize(raw + padding, 0);
  image.insert(image.end(), text.begin(), text.end());
  if (named_exe) image.insert(image.end(), set.volumes[0].begin(), set.volumes[0].end());
  put32(image, checksum_field_offset(pe), 0);
  // No end-record probe: the end record is on the last disk.
  fill_config_block(image, block_at, pe, p, 0, layout, options);
  set_pe_checksum(image, pe, options);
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
  printf("make-sfx: wrote a spanned set of %zu disks (%zu entries). Copy each folder onto its own\n"
         "disk, label the disk as shown, and start %s from disk 1:\n",
         set.volumes.size(), entries, program.c_str());
  for (size_t i = 0; i < set.volumes.size(); ++i) {
    std::string folder = "disk" + std::to_string(i + 1);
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

int main(int argc, char** argv) {
  BuildOptions options;
  parse_options(argc, argv, options);
  Bytes text = build_text_block(options);
  Bytes image = read_input_file(options.stub_path, "stub");
  PeLayout pe = read_pe_layout(image);
  uint64_t block_at = find_config_block(image, pe);
  Bytes zip = load_archive(options);
  ZipLayout layout = check_archive(zip);
  mark_protected(layout, options);

  if (options.volume_size) {
    check_program_name(options);
    SpannedSet set = build_spanned_set(image, pe, block_at, text, zip, layout, options);
    write_spanned_set(set, options, layout.entries.size());
    return 0;
  }

  Placement p = place_section(image, pe, text, zip, layout);
  relocate_archive(zip, layout, p.archive_start, p.padding);
  add_last_section(image, pe, SECTION_NAME, p.text_block_offset, p.content_size);
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  image.insert(image.end(), zip.begin(), zip.end());
  image.resize(image.size() + p.padding, 0);

  put32(image, checksum_field_offset(pe), 0);
  fill_config_block(image, block_at, pe, p, uint32_t(p.archive_start + layout.end_offset), layout,
                    options);
  set_pe_checksum(image, pe, options);
  write_output(options.output_path, image);
  printf("make-sfx: wrote %s (%zu entries, %zu bytes)\n", options.output_path.c_str(),
         layout.entries.size(), image.size());
  return 0;
}
