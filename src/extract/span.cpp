// Spanned archives: the disk prompts and the volume labels. The volumes of a set are read
// as one stream; whenever a read comes back short at a volume's end the reader or walker
// asks here for the next disk, which closes the archive handle and opens the same-named
// volume file on the new disk.
#include "extract/span.h"
#include "base/bytes.h"

#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/pipeline.h"
#include "extract/questions.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/config_block.h"
#include "base/wide_path.h"

SpanState span = {false, false, 1, false, 0};

namespace {

enum {
  LABEL_SIZE = 32,
  LABEL_PREFIX_LENGTH = 7,
  // self_path with ".EXE" appended when its file name has no extension
  VOLUME_NAME_SIZE = FOLDER_TEXT_CAPACITY + 4,
};

const char LABEL_PREFIX[] = "PKBACK#";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// self_path with its extension replaced by `extension`, a wsprintf format that may take
// `number`. The '.' is looked for in the file name only: a name without one gets the
// extension appended instead of cutting a folder name.
void build_volume_name(char* name, const char* extension, int number) {
  byte_copy(name, app.self_path, text_length(app.self_path) + 1);
  char* file_name = const_cast<char*>(file_name_part(name));
  char* dot = nullptr;
  for (char* p = file_name; *p; ++p)
    if (*p == '.') dot = p;
  if (!dot) dot = file_name + text_length(file_name);
  wsprintfA(dot, extension, number);
}

[[noreturn]] void fail_volume(int message, const char* name) {
  wsprintfA(app.message_buffer, message_text(message), name);
  fail_as(EXIT_DAMAGED, app.message_buffer, TEXT_UTF8);
}

// Volume `number` of a split set, its name left in `name`.
HFILE open_volume_named(char* name, uint16_t number) {
  build_volume_name(name, ".%03d", number);
  return open_for_reading(name, false);
}

// A split set's disk N is the program's name with the extension replaced by N in three
// digits: the program holds no part of the archive, so it can be signed after the build.
// Every volume but the last is as long as the set's volume size or a little shorter (where
// a record did not fit), the last one as long as the set says: a volume of another length
// is cut short, grown or from another set. A walk that asks for
// the disk after the last one found no end in the last volume: that one is wrong.
void open_split_volume(uint16_t wanted) {
  uint16_t last = config_block.split_last_volume;
  char name[VOLUME_NAME_SIZE];
  HFILE volume = open_volume_named(name, wanted > last ? last : wanted);
  if (volume != HFILE_ERROR) archive_handle = volume;  // closed by whoever ends the run
  if (wanted > last) fail_volume(MSG_VOLUME_WRONG, name);
  if (volume == HFILE_ERROR) fail_volume(MSG_VOLUME_MISSING, name);
  // _llseek answers the new position's low 32 bits; a volume is below 4 GiB.
  uint32_t length = uint32_t(_llseek(volume, 0, FILE_END));
  _llseek(volume, 0, FILE_BEGIN);
  bool fits = wanted == last ? length == config_block.split_last_size
                             : length >= config_block.split_least_size &&
                                   length <= config_block.split_volume_size;
  if (!fits) fail_volume(MSG_VOLUME_WRONG, name);
  span.volume_length = length;
  span.disk_number = wanted;
}

// Asks until a labelled disk is in the drive, or takes the disk as it is on Ignore.
uint16_t labelled_disk(const char* drive, uint16_t wanted) {
  for (;;) {
    uint16_t number = read_volume_number(drive);
    if (number != VOLUME_INVALID) return number;
    wsprintfA(app.message_buffer, message_text(MSG_BAD_LABEL), int(wanted));
    if (ask_unlabelled_disk(app.message_buffer)) return wanted;
  }
}

}  // namespace

uint16_t read_volume_number(const char* drive) {
  char root[4] = {drive[0], ':', '\\', '\0'};
  char label[LABEL_SIZE];
  byte_fill(label, 0, LABEL_SIZE);
  if (!GetVolumeInformationA(root, label, LABEL_SIZE, nullptr, nullptr, nullptr, nullptr, 0))
    return VOLUME_INVALID;
  label[LABEL_SIZE - 1] = '\0';
  if (byte_compare(label, LABEL_PREFIX, LABEL_PREFIX_LENGTH) != 0) return VOLUME_INVALID;
  const char* p = label;
  while (*p && *p != ' ' && *p != '.') ++p;
  while (*p && !is_digit(*p)) ++p;
  if (*p == '\0') return VOLUME_INVALID;
  uint16_t number = 0;
  for (; is_digit(*p); ++p) number = uint16_t(number * 10 + (*p - '0'));
  return number;
}

void request_disk(uint16_t wanted, bool named_exe) {
  if (archive_handle) {
    _lclose(archive_handle);
    archive_handle = 0;
  }
  if (span.split) {
    open_split_volume(wanted);
    return;
  }
  pipeline_pause();  // the writer's failure before a disk prompt, as serially
  char drive[3] = {app.self_path[0], ':', '\0'};
  for (;;) {
    span.disk_number = labelled_disk(drive, wanted);
    if (span.disk_number == wanted) break;
    wsprintfA(app.message_buffer, message_text(MSG_INSERT_DISK), int(wanted), drive);
    ask_insert_disk(app.message_buffer);
  }
  char name[VOLUME_NAME_SIZE];
  build_volume_name(name, named_exe ? ".EXE" : ".ZIP", 0);
  HFILE volume = open_for_reading(name, false);
  if (volume == HFILE_ERROR) fail_header_corrupt();
  archive_handle = volume;
}

void fail_wrong_volume(uint16_t number) {
  char name[VOLUME_NAME_SIZE];
  build_volume_name(name, ".%03d", number);
  fail_volume(MSG_VOLUME_WRONG, name);
}

HFILE open_split_volume_file(uint16_t number) {
  char name[VOLUME_NAME_SIZE];
  return open_volume_named(name, number);
}

void check_split_volumes() {
  for (uint16_t n = 2; n <= config_block.split_last_volume; ++n) request_disk(n, true);
}

uint64_t pass_volume_ends(uint64_t size) {
  for (;;) {
    uint32_t here = uint32_t(_llseek(archive_handle, 0, FILE_CURRENT));
    uint32_t left = span.volume_length - here;
    if (size <= left) return size;
    size -= left;
    request_disk(uint16_t(span.disk_number + 1), true);
  }
}
