// Archive walker. The archive is read front to back, one record at a time, and each record
// is dispatched on its 4-byte signature; the central directory is never consulted to find
// entries and no stored offset is ever followed. Headers and names are read with exact
// reads straight from the archive handle; everything that is not extracted (extra fields,
// declined entries, folder data, descriptors, central records) is passed over with
// relative seeks, so only extracted data goes through the input reader.
//
// The five record signatures are built at start-up from their tails so that the program's
// own image never holds one of them: a self-extractor must not look like a ZIP record to
// tools that scan it, nor to its own walk.
#include "extract/walker.h"
#include "base/bytes.h"

#include "codecs/crc32.h"
#include "codecs/crypt.h"
#include "extract/aes_entry.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "base/messages.h"

namespace {

enum {
  SIGNATURE_LENGTH = 4,
  CENTRAL_HEADER_SIZE = 42,
  CENTRAL_NAME_LENGTH_AT = 24,
  CENTRAL_EXTRA_LENGTH_AT = 26,
  CENTRAL_COMMENT_LENGTH_AT = 28,
  END_RECORD_SIZE = 18,
  END_COMMENT_LENGTH_AT = 16,
  DESCRIPTOR_SIZE = 16,  // signature, CRC-32, both sizes
  FLAG_ENCRYPTED = 0x1,
  FLAG_DESCRIPTOR = 0x8,
  FLAG_UTF8 = 0x800,          // the name is UTF-8
  EXTRA_HEAD_SIZE = 4,        // id, data size
  EXTRA_UNICODE_PATH = 0x7075,
  UNICODE_PATH_VERSION = 1,
  UNICODE_PATH_HEAD = 5,      // version, CRC-32 of the stored name
  // Extra fields are looked through as far as this; Unicode Path fields further out are
  // not seen. Real ones sit in the first hundred bytes or so.
  EXTRA_BUFFER_SIZE = 1024,
  PASSWORD_TEXT_SIZE = 300,
};

// The tails behind each signature's 'P', in the order of the signature fields of
// ExtractState, each a short NUL-terminated text. The leading NUL keeps whatever the
// linker puts before the table from completing the first signature.
const char SIGNATURE_TAILS[] = {
    0,
    0x4B, 0x03, 0x04, 0,  // local header
    0x4B, 0x01, 0x02, 0,  // central header
    0x4B, 0x05, 0x06, 0,  // end record
    0x4B, 0x07, 0x08, 0,  // data descriptor, spanning marker
    0x4B, 0x30, 0x30, 0,  // PK00
};
enum { TAIL_SIZE = 4 };

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t read32(const uint8_t* p) { return uint32_t(read16(p)) | uint32_t(read16(p + 2)) << 16; }

bool matches(const char* bytes, const char* signature) {
  return byte_compare(bytes, signature, SIGNATURE_LENGTH) == 0;
}

// A relative seek forward. _llseek takes a signed offset, so a size of 2 GiB or more goes
// in two steps: a single seek would run backwards and could make the walk meet the same
// record again and again.
void pass_over(uint32_t size) {
  if (size > LARGEST_SEEK) {
    _llseek(archive_handle, LARGEST_SEEK, FILE_CURRENT);
    size -= LARGEST_SEEK;
  }
  if (size) _llseek(archive_handle, LONG(size), FILE_CURRENT);
}

void copy_name_to_display() {
  byte_copy(ext.display_name, ext.entry_name, text_length(ext.entry_name) + 1);
  ext.display_utf8 = ext.name_utf8;
}

// In a spanned set the walk steps over anything it does not know, 4 bytes at a time, until
// a signature lines up again (data passed over on one volume goes on into the next).
void unrecognised_record() {
  if (!span.spanned) fail_with(message_text(MSG_BAD_HEADER));
}

// Info-ZIP's Unicode Path field: the name in UTF-8, valid while its CRC-32 is that of the
// stored name (a tool that renames the entry without knowing the field makes it stale).
// A valid one replaces the stored name; its content is checked like any UTF-8 name.
void take_unicode_path(const uint8_t* data, uint32_t size) {
  if (size < UNICODE_PATH_HEAD || data[0] != UNICODE_PATH_VERSION) return;
  crc_running = 0xFFFFFFFF;
  crc32_update(reinterpret_cast<const uint8_t*>(ext.entry_name), ext.name_length);
  if (~crc_running != read32(data + 1)) return;
  uint32_t length = size - UNICODE_PATH_HEAD;
  if (length > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  byte_copy(ext.entry_name, data + UNICODE_PATH_HEAD, length);
  ext.entry_name[length] = '\0';
  ext.name_length = length;
  ext.name_utf8 = true;
}

// Reads the extra field when a Unicode Path field may matter (the name is not flagged
// UTF-8 already) or the entry is AES-encrypted, and otherwise passes over it. Only the
// first Unicode Path field counts.
void read_extra_field(uint32_t length) {
  uint8_t extra[EXTRA_BUFFER_SIZE];
  uint32_t seen = length < uint32_t(EXTRA_BUFFER_SIZE) ? length : uint32_t(EXTRA_BUFFER_SIZE);
  bool wants_path = !ext.name_utf8;
  if (!(wants_path || ext.header.method == METHOD_AES) || seen < EXTRA_HEAD_SIZE + UNICODE_PATH_HEAD) {
    pass_over(length);
    return;
  }
  if (_lread(archive_handle, extra, seen) != seen) fail_read(READ_NAME);
  pass_over(length - seen);
  for (uint32_t at = 0; at + EXTRA_HEAD_SIZE <= seen;) {
    uint32_t id = read16(extra + at), size = read16(extra + at + 2);
    at += EXTRA_HEAD_SIZE;
    if (size > seen - at) return;
    if (id == EXTRA_AES) take_aes_field(extra + at, size);
    if (id == EXTRA_UNICODE_PATH && wants_path) {
      take_unicode_path(extra + at, size);
      wants_path = false;
    }
    at += size;
  }
}

bool has_password() { return app.password != nullptr && app.password[0] != '\0'; }

[[noreturn]] void refuse_password() {
  bool none = !has_password();
  char text[PASSWORD_TEXT_SIZE];
  wsprintfA(text, message_text(none ? MSG_NO_PASSWORD : MSG_WRONG_PASSWORD), ext.entry_name);
  fail_with(text);
}

void read_folder_entry() {
  copy_name_to_display();
  create_folders();
  // Passed over whatever the uncompressed size says: a folder with data would otherwise
  // leave the walk inside that data.
  pass_over(ext.header.compressed_size);
}

void read_file_entry() {
  // An encrypted entry's data begins with its 12-byte encryption header. A smaller size
  // (a streamed entry's local header says 0) cannot hold it, and reading on would take
  // the following records for data: a broken header, refused before anything is touched.
  // AES entries are checked likewise, against their own salt, verifier and code.
  bool aes = ext.header.method == METHOD_AES;
  if (aes)
    check_aes_entry();
  else if (app.password_required && ext.header.compressed_size < CRYPT_HEADER_SIZE)
    fail_with(message_text(MSG_BAD_HEADER));
  copy_name_to_display();
  join_entry_path();
  create_folders();
  if (!confirm_overwrite()) {
    pass_over(ext.header.compressed_size);
    return;
  }
  if (app.password_required &&
      !(has_password() && (aes ? aes_read_header() : crypt_read_header())))
    refuse_password();
  extract_entry();
}

}  // namespace

void assemble_signatures() {
  char* signatures[] = {ext.sig_local, ext.sig_central, ext.sig_end, ext.sig_descriptor,
                        ext.sig_pk00};
  const char* tail = SIGNATURE_TAILS + 1;
  // Hide the table's contents from the optimiser: folded into constants, the assembled
  // signatures would reappear whole as immediates in the code.
  __asm__("" : "+r"(tail));
  for (char* signature : signatures) {
    signature[0] = 'P';
    byte_copy(signature + 1, tail, TAIL_SIZE);
    tail += TAIL_SIZE;
  }
}

void walk_archive() {
  for (;;) {
    char signature[SIGNATURE_LENGTH];
    read_record_head(signature, SIGNATURE_LENGTH, READ_SIGNATURE, READ_SIGNATURE_NEXT_VOLUME);
    if (matches(signature, ext.sig_local)) {
      read_local_entry();
    } else if (matches(signature, ext.sig_descriptor)) {
      unrecognised_record();
    } else if (matches(signature, ext.sig_central)) {
      if (span.spanned) return;
      skip_central_header();
    } else if (matches(signature, ext.sig_end)) {
      read_end_record();
      return;
    } else if (!matches(signature, ext.sig_pk00)) {
      unrecognised_record();
    }
  }
}

void read_local_entry() {
  LocalEntryHeader& header = ext.header;
  read_record_head(&header, sizeof header, READ_LOCAL_HEADER, READ_LOCAL_HEADER_NEXT_VOLUME);
  ext.aes_version = 0;
  ext.aes = false;
  app.password_required = (header.flags & FLAG_ENCRYPTED) != 0;
  ext.has_data_descriptor = (header.flags & FLAG_DESCRIPTOR) != 0;
  if (header.name_length > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  read_exact(header.name_length, ext.entry_name);
  ext.name_length = header.name_length;
  ext.name_utf8 = (header.flags & FLAG_UTF8) != 0;
  read_extra_field(header.extra_length);
  check_entry_name();  // also keeps the last-byte test below inside the name
  if (is_separator(ext.entry_name[ext.name_length - 1]))
    read_folder_entry();
  else
    read_file_entry();
  if (ext.has_data_descriptor) pass_over(DESCRIPTOR_SIZE);
}

void skip_central_header() {
  uint8_t fields[CENTRAL_HEADER_SIZE];
  if (_lread(archive_handle, fields, CENTRAL_HEADER_SIZE) != CENTRAL_HEADER_SIZE)
    fail_read(READ_CENTRAL_HEADER);
  uint16_t name_length = read16(fields + CENTRAL_NAME_LENGTH_AT);
  if (name_length > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  read_exact(name_length, ext.entry_name);
  pass_over(read16(fields + CENTRAL_EXTRA_LENGTH_AT));
  pass_over(read16(fields + CENTRAL_COMMENT_LENGTH_AT));
}

// Reads a record head. At the end of a volume of a spanned set the head is not continued:
// what arrived is dropped and the whole head is read again from the next volume's start.
void read_record_head(void* dest, UINT size, int code_short, int code_next_volume) {
  if (_lread(archive_handle, dest, size) == size) return;
  if (!span.spanned) fail_read(code_short);
  request_disk(uint16_t(span.disk_number + 1), span.volumes_named_exe);
  if (_lread(archive_handle, dest, size) != size) fail_read(code_next_volume);
}

void read_end_record() {
  uint8_t fields[END_RECORD_SIZE];
  if (_lread(archive_handle, fields, END_RECORD_SIZE) != END_RECORD_SIZE)
    fail_read(READ_END_RECORD);
  pass_over(read16(fields + END_COMMENT_LENGTH_AT));
}
