// Entry extraction: turns the current entry's stored name into a path under unzip_folder,
// creates the folders on the way, asks before replacing a file, and writes the entry:
// stored data byte by byte through the input reader and output sink, deflated data
// through the inflater. The CRC-32 is folded in piece by piece as the sink writes, so no
// entry is ever held whole; it is the only guard on the decoded data. A file whose CRC
// does not match, or which a failure or an abort cuts short, is deleted, so what stays
// after a run that stopped is only whole files.
//
// Stored names are checked before any path is built from them (base/name_rules.h, the
// rules the builder applies too): a name that would lead outside unzip_folder (a ".."
// component, a drive prefix, an absolute or UNC form), to a stream (a colon) or to a
// device (CON, AUX, COM1 and the like) ends the run before anything is created, and so
// does a join too long for entry_name.
//
// A name stored as UTF-8 is checked in UTF-8 (the characters the checks look for are
// ASCII or superscript digits, which the rules know in UTF-8 too); a name in the ANSI code
// page is checked as it is stored and then converted. Either is joined to the destination
// folder in UTF-8 and measured in the UTF-16 units the wide calls take; its paths and the
// texts that name it stay UTF-8 until a wide call takes them (base/wide_path.h).
#include "extract/entry.h"
#include "base/bytes.h"

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/aes_entry.h"
#include "extract/extract_state.h"
#include "extract/lzma_entry.h"
#include "extract/paths.h"
#include "extract/pipeline.h"
#include "extract/progress.h"
#include "extract/questions.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "extract/zip_fields.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/name_rules.h"
#include "base/utf8.h"
#include "base/wide_path.h"

namespace {

enum {
  WORK_PATH_SIZE = ENTRY_TEXT_CAPACITY,  // folder, separator, name
  // In UTF-16 units, with room for the long-path prefix. The folder's and the name's own
  // limits keep every path far below Windows' 32,767.
  LONGEST_ENTRY_PATH = WIDE_PATH_CAPACITY - LONG_PREFIX_ROOM - 1,
};

void copy_text(char* dest, const char* src) { byte_copy(dest, src, text_length(src) + 1); }

void append_text(char* dest, const char* src) { copy_text(dest + text_length(dest), src); }

void copy_prefix(char* dest, const char* src, uint32_t n) {
  byte_copy(dest, src, n);
  dest[n] = '\0';
}

void copy_name_to_display() {
  copy_text(ext.display_name, ext.entry_name);
  ext.display_utf8 = ext.name_utf8;
}

bool ends_in_separator(const char* text) {
  uint32_t n = text_length(text);
  return n != 0 && is_separator(text[n - 1]);
}

// The texts are UTF-8 (the sender's may be in any language), so a name still in the ANSI
// code page is converted before it joins one.
[[noreturn]] void fail_formatted(const char* format, const char* argument) {
  char name[ENTRY_TEXT_CAPACITY];
  if (!ext.name_utf8) {
    ansi_to_utf8(argument, name, ENTRY_TEXT_CAPACITY);
    argument = name;
  }
  wsprintfA(app.message_buffer, format, argument);
  fail_with(app.message_buffer);
}

// The destination folder, in UTF-8 like every path of the program.
const char* destination() { return app.unzip_folder; }

// A name stored in the ANSI code page, once checked, in UTF-8 like the folder it joins.
void convert_ansi_name() {
  if (ext.name_utf8) return;
  ansi_to_utf8(ext.entry_name, ext.entry_name, ENTRY_TEXT_CAPACITY);
  ext.name_length = text_length(ext.entry_name);
  ext.name_utf8 = true;
}

// Too long for the wide form's buffer.
bool is_too_long(const char* path) { return utf16_length(path) > LONGEST_ENTRY_PATH; }

// After the UNC prefix (\\server\share) and a separator at the start, if any: folders
// before this point are never created.
char* creation_start(char* path) {
  char* p = path;
  if (p[0] == '\\' && p[1] == '\\') {
    p += 2;
    while (*p && !is_separator(*p)) ++p;  // server
    if (*p) ++p;
    while (*p && !is_separator(*p)) ++p;  // share
  }
  if (is_separator(*p)) ++p;
  return p;
}

bool is_bare_drive(const char* path) { return path[1] == ':' && text_length(path) == 2; }

// The path whose folders create_folders makes. A folder entry is not joined beforehand, so
// its stored name is put behind unzip_folder here, less one leading separator as in the
// join of a file entry: kept, it would make an empty component (C:\out\\docs).
void build_folder_path(char* work) {
  if (!ends_in_separator(ext.entry_name)) {
    copy_text(work, ext.entry_name);
    return;
  }
  copy_text(work, destination());
  if (work[0] && !ends_in_separator(work)) append_text(work, "\\");
  const char* name = ext.entry_name;
  if (is_separator(*name)) ++name;
  append_text(work, name);
  if (is_too_long(work)) fail_formatted(message_text(MSG_CANT_CREATE_FOLDER), ext.display_name);
  // Forward slashes mean what back slashes do (Wine reads a path led by '/' as a Unix one).
  for (char* p = work; *p; ++p)
    if (*p == '/') *p = '\\';
}

// Every output path of a run starts with unzip_folder, so its drive is asked about once:
// the question is among the dearest calls a run makes.
void check_drive(char* path) {
  if (ext.drive_checked || path[0] == '\0' || path[1] != ':') return;
  if (drive_is_valid(path)) {
    ext.drive_checked = true;
    return;
  }
  path[1] = '\0';  // the message names the bare letter
  fail_formatted(message_text(MSG_BAD_DRIVE), path);
}

// Whether `folder` (work up to `end`) is the folder this run made or found last: entries
// come folder by folder, so most need no look at their folders at all.
bool is_folder_made(const char* work, const char* end) {
  uint32_t n = uint32_t(end - work);
  return text_length(ext.folder_made) == n &&
         byte_compare(ext.folder_made, work, n) == 0;
}

}  // namespace

void copy_stored_data() {
  for (;;) {
    if (reader.in_count == 0 && refill_input() == 0) return;
    uint32_t run = uint32_t(PIECE_SIZE - sink.out_count);
    if (run > uint32_t(reader.in_count)) run = uint32_t(reader.in_count);
    byte_copy(sink.out_pos, reader.in_pos, run);
    sink.out_pos += run;
    reader.in_pos += run;
    reader.in_count -= int32_t(run);
    sink.out_count += int32_t(run);
    if (sink.out_count == PIECE_SIZE) sink_flush();
  }
}

namespace {

// Answers false when the decoder found the data damaged (LZMA's checks); a deflate stream
// that breaks off leaves too few or wrong bytes, which the CRC check reports.
bool decode_data() {
  switch (ext.entry.method) {
    case METHOD_STORED:
      progress_entry_started();
      copy_stored_data();
      return true;
    case METHOD_DEFLATED:
      progress_entry_started();
      if (inflate_stream() == INFLATE_NO_MEMORY) fail_as(EXIT_NO_MEMORY, OUT_OF_MEMORY_TEXT);
      return true;
    case METHOD_LZMA:
      progress_entry_started();
      return decode_lzma_entry();
    default:
      fail_as(EXIT_UNSUPPORTED, message_text(MSG_BAD_METHOD));
  }
}

// Decodes the entry into a new file, left open, and answers 0 when it came out whole, else
// the message that says what failed: an AES entry's authentication code, the decoder's
// checks (the damaged-archive text) or its CRC.
int write_entry() {
  crc_running = 0xFFFFFFFF;
  reader.in_count = 0;
  sink.out_count = 0;
  sink.out_pos = sink.out_buffer;
  create_output();
  // An entry without data is written empty whatever its method says.
  bool whole = ext.data_left == 0 || decode_data();
  sink_finish_entry();
  crc_running = ~crc_running;
  if (ext.aes && !aes_code_matches()) return MSG_BAD_CODE;
  if (!whole) return MSG_DAMAGED;
  // AE-2 stores no CRC: the authentication code alone guards the data.
  if (ext.aes_version == 2 || crc_running == ext.entry.crc32) return 0;
  return MSG_BAD_CRC;
}

void finish_entry() {
  ++ext.files_extracted;
  if (pipeline_running()) pipeline_end_entry(true);
  if (!ext.output_file) return;  // the writer's, or none in a test run
  set_entry_time();
  _lclose(ext.output_file);
  ext.output_file = 0;
}

// The DOS fields clamped into range; DosDateTimeToFileTime refuses anything outside.
WORD clamp_time(WORD time) {
  WORD halves = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
  if (halves > 29) halves = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  return WORD(hours << 11 | minutes << 5 | halves);
}

WORD clamp_date(WORD date) {
  WORD day = date & 0x1F, month = (date >> 5) & 0x0F, years = date >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  return WORD(years << 9 | month << 5 | day);
}

// A file that cannot be made leaves none of the folders made for it, deepest first: Windows
// makes the folder "a ." as "a", where the file "a .\b" then cannot be made.
void remove_new_folders() {
  remove_folders_from(ext.folder_made, ext.new_folders_from);  // the folder and a separator
  ext.folder_made[0] = '\0';
}

}  // namespace

void check_entry_name() {
  // An entry without a name would be the destination folder itself, and a name with a NUL
  // inside would be tested as a folder by its last byte but used up to the NUL: both are
  // broken headers. So is a name flagged as UTF-8 that is not.
  NameVerdict verdict = judge_entry_name(ext.entry_name, ext.name_length);
  if (verdict == NAME_BROKEN || (ext.name_utf8 && !utf8_is_valid(ext.entry_name, ext.name_length)))
    fail_as(EXIT_ARCHIVE_ERROR, message_text(MSG_BAD_HEADER));
  if (verdict != NAME_SAFE) fail_formatted(message_text(MSG_UNSAFE_NAME), ext.entry_name);
  // A name of separators alone reads as a folder entry, which would drop its data unseen.
  uint32_t i = 0;
  while (i < ext.name_length && is_separator(ext.entry_name[i])) ++i;
  if (i == ext.name_length && (ext.data_left || ext.unpacked_size))
    fail_formatted(message_text(MSG_UNSAFE_NAME), ext.entry_name);
}

bool join_entry_path() {
  const char* folder = destination();
  if (folder[0]) {
    char work[WORK_PATH_SIZE];
    copy_text(work, folder);
    append_separator(work);
    const char* name = ext.entry_name;
    if (is_separator(*name)) ++name;
    append_text(work, name);
    if (is_too_long(work)) fail_formatted(message_text(MSG_CANT_CREATE), ext.display_name);
    copy_text(ext.entry_name, work);
  }
  for (char* p = ext.entry_name; *p; ++p)
    if (*p == '/') *p = '\\';
  return true;
}

bool create_folders() {
  char work[WORK_PATH_SIZE];
  build_folder_path(work);
  check_drive(work);
  char* p = creation_start(work);
  const char* end = file_name_part(work);  // a folder entry's own folder is created too
  ext.new_folders_from = 0;
  if (is_folder_made(work, end)) return true;
  char* walked = p;
  while (p < end) {
    while (*p && !is_separator(*p)) ++p;
    if (*p == '\0') break;
    *p = '\0';
    if (!file_exists(work, nullptr) && !is_bare_drive(work)) {
      if (create_folder(work)) fail_formatted(message_text(MSG_CANT_CREATE_FOLDER), work);
      if (!ext.new_folders_from) ext.new_folders_from = uint32_t(p - work);
    }
    *p++ = '\\';
  }
  // Remembered only once every folder on the way is there (a walk that had nothing to
  // walk proves nothing).
  if (p > walked) {
    copy_prefix(ext.folder_made, work, uint32_t(end - work));
  }
  return true;
}

bool confirm_overwrite() {
  if (app.overwrite_all) return true;
  // A file of this name handed to the writer counts as there (an archive may hold a name
  // twice); and before the question, a failure of the writer's comes first, as serially.
  if (pipeline_has_pending(ext.entry_name)) pipeline_settle();
  if (!file_exists(ext.entry_name, nullptr)) return true;
  pipeline_settle();
  // The question stops the run for a while: show how far it got, and the entry before
  // this one, before display_name names the file asked about (the meter paints from it).
  progress_refresh();
  copy_text(ext.display_name, ext.entry_name);
  ext.display_utf8 = ext.name_utf8;
  if (ask_replace_file(ext.display_name, name_code())) return true;
  exit_code = EXIT_KEPT_FILES;  // in every mode: the unpacked set is not what was packed
  return false;
}

bool open_entry(bool is_folder) {
  convert_ansi_name();
  copy_name_to_display();
  if (app.test_only) return true;  // nothing is made: no path, folders or question
  if (!is_folder) join_entry_path();  // a folder's path is joined by create_folders
  create_folders();
  return is_folder || confirm_overwrite();
}

void create_output() {
  copy_text(ext.display_name, ext.entry_name);
  ext.display_utf8 = ext.name_utf8;
  if (app.test_only) return;
  if (pipeline_running()) return pipeline_open_file(ext.display_name);
  HFILE file = create_file(ext.display_name);
  if (file == HFILE_ERROR) {
    remove_new_folders();
    fail_formatted(message_text(MSG_CANT_CREATE), ext.display_name);
  }
  ext.output_file = file;
}

void extract_entry() { settle_entry(write_entry()); }

void settle_entry(int fault) {
  if (fault) {
    if (fault == MSG_DAMAGED) fail_damaged();  // the file goes before the box, as below
    // The file is still open: the failure removes it before the box names it. The code's
    // text takes the name alone, the CRC's the values too.
    wsprintfA(app.message_buffer, message_text(fault), ext.display_name, crc_running,
              ext.entry.crc32);
    fail_as(EXIT_ARCHIVE_ERROR, app.message_buffer, name_code());
  }
  finish_entry();
}

bool try_extract_entry() {
  if (write_entry()) {
    if (pipeline_running())
      pipeline_end_entry(false);
    else
      discard_output();
    return false;
  }
  finish_entry();
  return true;
}

void discard_output() {
  pipeline_stop();
  if (!ext.output_file) return;
  _lclose(ext.output_file);
  ext.output_file = 0;
  delete_file(ext.display_name);
}

void set_entry_time() { set_file_time(ext.output_file, ext.entry.dos_date, ext.entry.dos_time); }

void set_file_time(HFILE file, WORD dos_date, WORD dos_time) {
  FILETIME local, utc;
  if (ext.sevenz) {
    if (!ext.file_time) return;
    byte_copy(&utc, &ext.file_time, sizeof utc);
    SetFileTime(HFILE_TO_HANDLE(ext.output_file), &utc, &utc, &utc);
    return;
  }
  // A date that stays no calendar date after clamping (30 February) has no file time; the
  // file then keeps the times of its creation.
  if (!DosDateTimeToFileTime(clamp_date(dos_date), clamp_time(dos_time), &local)) return;
  LocalFileTimeToFileTime(&local, &utc);
  SetFileTime(HFILE_TO_HANDLE(file), &utc, &utc, &utc);
}
