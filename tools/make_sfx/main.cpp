// make-sfx: turns the stub into a self-extractor. The stub is copied, the text block and
// the archive are appended after its last section (outside the image, so the loader never
// maps or reads them), the archive's offsets are those of the file so it stays a valid
// ZIP, and the stub's ConfigBlock receives the offsets, sizes, flags and, computed last,
// the header CRC and the PE checksum. A folder INPUT is listed and checked first, then
// packed as it is written (folder_pack.cpp): memory does not grow with the payload. A ZIP
// INPUT is read by offset through one record reader (zip_reader.h); one from a streaming
// writer is first rewritten into a temporary file in the plain form the stub walks
// (zip_normalise.cpp), names in UTF-8 get the flag that says so, and its entries are
// copied through a chunk at a time. Everything goes to temporary files renamed at the end (out_file.h).
// With --volume-size the archive goes to spanned_set.cpp instead, which writes one file
// per disk, and with --split to split_set.cpp, which writes the self-extractor and its
// volume files.
#include <stdio.h>

#include "make_sfx/build_warnings.h"
#include "make_sfx/config_fill.h"
#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/look_resources.h"
#include "make_sfx/options.h"
#include "make_sfx/out_file.h"
#include "make_sfx/password_input.h"
#include "make_sfx/payload.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/progress.h"
#include "make_sfx/sevenz_build.h"
#include "make_sfx/sfx_image.h"
#include "make_sfx/spanned_set.h"
#include "make_sfx/split_set.h"
#include "make_sfx/stub_location.h"
#include "make_sfx/system.h"
#include "make_sfx/text_block.h"
#include "make_sfx/volumes.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_normalise.h"

namespace {

// Writing OUTPUT over INPUT would lose the input: the same file by any path (a link, a
// second name) is refused. An OUTPUT inside a folder INPUT is left out of the packing.
void refuse_output_over_input(const BuildOptions& options) {
  FileInfo input, output;
  if (!sys_stat(options.input_path, input) || !sys_stat(options.output_path, output)) return;
  if (input.id == output.id)
    refuse("OUTPUT " + options.output_path + " is the input " + options.input_path +
           " itself; writing it would destroy the input. Give OUTPUT another name");
}

// What the build writes: OUTPUT, or for a spanned set the disk folders beside it.
std::vector<std::string> written_paths(const BuildOptions& options) {
  std::vector<std::string> paths{options.output_path};
  if (options.volume_size) {
    std::string base = path_parent(options.output_path);
    for (unsigned disk = 1; disk <= MOST_DISKS; ++disk) paths.push_back(path_join(base, disk_folder(disk)));
  }
  if (options.split_size) {
    std::vector<std::string> volumes = split_volume_paths(options.output_path);
    paths.insert(paths.end(), volumes.begin(), volumes.end());
  }
  return paths;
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

// A .7z INPUT: taken as it is, in the 7z format whatever --format says.
void load_seven_input(BuildOptions& options, Payload& payload) {
  if (options.volume_size)
    refuse("--volume-size writes a ZIP spanned over disks, whose records a 7z archive does not "
           "have; use --split SIZE for 7z volumes (NAME.001, NAME.002, ...)");
  if (options.encrypt)
    refuse("--encrypt packs a folder; a .7z file is used as it is (make it with "
           "7z a -t7z -p -mhe=on, and give --password instead)");
  if (options.compression_given)
    refuse("--level packs a folder; a .7z file is used as it is (make it with 7z a -t7z -mx9, "
           "or give make-sfx the folder)");
  payload.seven_input = true;
  payload.seven_file = read_seven_input(options.input_path);
  options.flags = (options.flags & ~CF_SPANNED) | CF_FORMAT_7Z;
  if (payload.seven_file.encrypted && !(options.flags & CF_PASSWORD)) {
    options.flags |= CF_PASSWORD;
    if (!options.quiet)
      fprintf(stderr, "make-sfx: %s is encrypted; the self-extractor will ask for the password "
                      "(as with --password)\n", options.input_path.c_str());
  }
}

void load_payload(BuildOptions& options, Payload& payload, Progress& progress) {
  FileInfo input;
  payload.folder = sys_stat(options.input_path, input) && input.kind == KIND_FOLDER;
  payload.seven_input = false;
  if (payload.folder) {
    std::string password;
    if (options.encrypt) password = read_password(options.password_file);
    payload.plan = plan_folder(options.input_path, written_paths(options));
    payload.seven = SevenSettings{password, options.level, options.jobs, options.output_path,
                                  options.clamp_times, options.latest_time, &progress};
    payload.settings = PackSettings{password, options.zipcrypto ? CIPHER_ZIPCRYPTO : CIPHER_AES_256,
                                    options.lzma, options.level, options.jobs, options.output_path,
                                    options.clamp_times, options.latest_time, &progress};
    progress_start(progress, payload.plan.total_bytes, !options.quiet && sys_is_terminal(2));
    return;
  }
  if (is_seven_archive(options.input_path)) {
    load_seven_input(options, payload);
    progress_start(progress, 0, false);
    return;
  }
  if (options.encrypt)
    refuse("--encrypt packs a folder; a ZIP file is used as it is (make it with "
           "7z a -tzip -mem=AES256 -p, or zip -e, and give --password instead)");
  if (options.compression_given)
    refuse("--method and --level pack a folder; a ZIP file is used as it is (make it with "
           "7z a -tzip -mm=LZMA, or give make-sfx the folder)");
  if (options.solid)
    refuse("--format 7z packs a folder or takes a .7z file; " + options.input_path +
           " is neither (give the folder, or drop --format 7z to take a ZIP)");
  input_open(payload.zip, options.input_path, options.output_path);
  normalise_archive(payload.zip, options.output_path);
  payload.layout = check_archive(payload.zip, options.split_size != 0);
  mark_utf8_names(payload.zip, payload.layout);
  mark_protected(payload.layout, options);
  progress_start(progress, 0, false);
}

// The names the archive will hold, for the checks that look for a file in it.
std::vector<std::string> archive_names(const Payload& payload) {
  std::vector<std::string> names;
  if (payload.folder)
    for (const FolderItem& item : payload.plan.items) names.push_back(item.name);
  else if (payload.seven_input)
    names = payload.seven_file.names;
  else
    for (const ZipEntry& entry : payload.layout.entries) names.push_back(entry.name);
  return names;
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

// One self-extractor file: the head, then the archive written behind it, then the head
// once more with its finished configuration record and checksum.
void make_single_file(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                      Payload& payload, const BuildOptions& options) {
  OutFile program = out_create(options.output_path);
  out_write(program, head.data(), head.size());
  program.sum_from = head.size();
  // Every offset the stub and the ZIP records hold is 32 bits.
  uint64_t room = MOST_ARCHIVE_BYTES - p.archive_start;
  ArchiveOut a;
  archive_open(a, VolumePlan{room, room, p.archive_start, false, false}, &program, nullptr);
  PackResult result = write_payload(a, payload);
  OutFile& file = a.volumes[0];
  FileTail tail{file.word_sum, file.size};
  finish_image(head, pe, block_at, p, uint32_t(a.end_record.offset), result.total_uncompressed,
               options, SplitLengths{0, 0, 0, 0}, &tail);
  out_pwrite(file, 0, head.data(), head.size());
  out_commit(file);
  if (!options.quiet)
    printf("make-sfx: wrote %s (%s, %llu bytes, %s stub, flags %s)\n", options.output_path.c_str(),
           count_text(result.entries, "entry", "entries").c_str(), (unsigned long long)file.size,
           pe.pe32_plus ? "64-bit" : "32-bit", flag_names(options.flags).c_str());
}

}  // namespace

PackResult write_payload(ArchiveOut& out, Payload& payload) {
  if (payload.folder) {
    PackResult result = pack_folder_into(out, payload.plan, payload.settings);
    progress_end(*payload.settings.progress);
    return result;
  }
  write_zip_through(out, payload.zip, payload.layout);
  return PackResult{payload.layout.entries.size(), payload.layout.total_uncompressed,
                    payload.layout.zip64};
}

int main(int argc, char** argv) {
  sys_prepare_arguments(argc, argv);
  BuildOptions options;
  parse_options(argc, argv, options);
  install_output_cleanup();
  refuse_output_over_input(options);
  if (options.stub_path.empty()) options.stub_path = default_stub(options.win64);
  Bytes text = build_text_block(options);
  Bytes image = read_input_file(options.stub_path, "stub");
  PeLayout pe = read_pe_layout(image);
  apply_look(image, pe, options);
  uint64_t block_at = find_config_block(image, pe);
  unsigned earlier = options.split_size ? check_earlier_set(options.output_path) : 0;
  Payload payload;
  Progress progress;
  load_payload(options, payload, progress);
  check_build_warnings(options, archive_names(payload));

  Placement p = place_after_image(image, pe, text);
  image.resize(p.text_block_offset, 0);
  image.insert(image.end(), text.begin(), text.end());
  if ((options.flags & CF_FORMAT_7Z) && options.split_size)
    make_seven_split(image, pe, block_at, p, payload, earlier, options);
  else if (options.flags & CF_FORMAT_7Z)
    make_seven_single(image, pe, block_at, p, payload, options);
  else if (options.volume_size)
    make_spanned_set(image, pe, block_at, p, payload, options);
  else if (options.split_size)
    make_split_set(image, pe, block_at, p, payload, earlier, options);
  else
    make_single_file(image, pe, block_at, p, payload, options);
  return 0;
}
