// Archive walker. The archive is read front to back, one record at a time, and each record
// is dispatched on its 4-byte signature; the central directory is never consulted to find
// entries and no stored offset is ever followed (but every local header is held to its
// central record before its entry is written: central_check.h). Headers and names are read with exact
// reads straight from the archive handle; everything that is not extracted (extra fields,
// declined entries, folder data, descriptors, central records) is passed over with
// relative seeks, so only extracted data goes through the input reader.
//
// Entries of 4 GiB and more take their sizes from the Zip64 field of their local header;
// the central directory's values and the Zip64 end record are checked against the walk
// (zip64.cpp) but never used to find anything.
//
// The record signatures are built at start-up from their tails so that the program's
// own image never holds one of them: a self-extractor must not look like a ZIP record to
// tools that scan it, nor to its own walk.
#include "extract/walker.h"

#include <stddef.h>

#include "base/bytes.h"

#include "codecs/crypt.h"
#include "extract/aes_entry.h"
#include "extract/central_check.h"
#include "extract/crypt_header.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "extract/zip64.h"
#include "extract/zip_fields.h"
#include "base/error_frame.h"
#include "base/messages.h"

namespace {

enum {
  SIGNATURE_LENGTH = 4,
  CENTRAL_HEADER_SIZE = 42,
  CENTRAL_COMPRESSED_AT = 16,
  CENTRAL_UNCOMPRESSED_AT = 20,
  CENTRAL_NAME_LENGTH_AT = 24,
  CENTRAL_EXTRA_LENGTH_AT = 26,
  CENTRAL_COMMENT_LENGTH_AT = 28,
  CENTRAL_OFFSET_AT = 38,
  END_RECORD_SIZE = 18,
  END_CENTRAL_OFFSET_AT = 12,
  END_COMMENT_LENGTH_AT = 16,
  DESCRIPTOR_SIZE = 16,  // signature, CRC-32, both sizes
  ZIP64_DESCRIPTOR_SIZE = 24,  // ... the sizes in 8 bytes each
  FLAG_ENCRYPTED = 0x1,
  FLAG_LZMA_END_MARKER = 0x2,
  FLAG_DESCRIPTOR = 0x8,
  FLAG_UTF8 = 0x800,          // the name is UTF-8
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
    0x4B, 0x06, 0x06, 0,  // Zip64 end record
    0x4B, 0x06, 0x07, 0,  // Zip64 end record locator
};
enum { TAIL_SIZE = 4, SIGNATURE_COUNT = (sizeof SIGNATURE_TAILS - 1) / TAIL_SIZE };

bool matches(const char* bytes, const char* signature) {
  return byte_compare(bytes, signature, SIGNATURE_LENGTH) == 0;
}

// In a spanned set the walk steps over anything it does not know, 4 bytes at a time, until
// a signature lines up again (data passed over on one volume goes on into the next).
void unrecognised_record() {
  if (!span.spanned) fail_as(EXIT_ARCHIVE_ERROR, message_text(MSG_BAD_HEADER));
}

// Reads the extra field when something in it matters: a Unicode Path field (the name is
// not flagged UTF-8 already), a Zip64 field (a size says it is there, or a descriptor
// follows whose size it decides), or the AES field of an AES entry; otherwise passes over
// it. Sets the entry's sizes.
void read_extra_field(uint32_t length) {
  uint64_t sizes[2] = {ext.header.uncompressed_size, ext.header.compressed_size};  // Zip64 order
  bool unicode_wanted = !ext.name_utf8 && length >= EXTRA_HEAD_SIZE + UNICODE_PATH_HEAD;
  bool aes = ext.header.method == METHOD_AES;
  ext.zip64_entry = false;
  if (any_marked(sizes, 2) || unicode_wanted || ext.has_data_descriptor || aes) {
    uint32_t seen = read_extra_widened(length, sizes, 2), size;
    const uint8_t* field = find_extra(seen, EXTRA_UNICODE_PATH, &size);
    if (unicode_wanted && field &&
        apply_unicode_path(field, size, ext.entry_name, &ext.name_length))
      ext.name_utf8 = true;
    field = aes ? find_extra(seen, EXTRA_AES, &size) : nullptr;
    if (field) take_aes_field(field, size);
  } else {
    pass_over(length);
  }
  ext.data_left = sizes[1];
  ext.unpacked_size = sizes[0];
}

[[noreturn]] void refuse_password() {
  bool none = app.password == nullptr || app.password[0] == '\0';
  char text[PASSWORD_TEXT_SIZE];
  wsprintfA(text, message_text(none ? MSG_NO_PASSWORD : MSG_WRONG_PASSWORD), ext.entry_name);
  fail_as(EXIT_BAD_PASSWORD, text);
}

// What entry extraction needs of the local header, in its own terms: method, time, date
// and CRC, which lie in the same order in both, and flag bit 1 of an LZMA entry.
void describe_entry(const LocalEntryHeader& header) {
  static_assert(offsetof(EntryInfo, end_marker) == offsetof(LocalEntryHeader, compressed_size) -
                                                       offsetof(LocalEntryHeader, method),
                "the entry's fields lie as in the local header");
  byte_copy(&ext.entry, &header.method, offsetof(EntryInfo, end_marker));
  ext.entry.end_marker = (header.flags & FLAG_LZMA_END_MARKER) != 0;
}

void read_folder_entry() {
  open_entry(true);
  // Passed over whatever the uncompressed size says: a folder with data would otherwise
  // leave the walk inside that data.
  pass_over(ext.data_left);
}

void read_file_entry() {
  // An encrypted entry's data begins with its 12-byte encryption header. A smaller size
  // (a streamed entry's local header says 0) cannot hold it, and reading on would take
  // the following records for data: a broken header, refused before anything is touched.
  // AES entries are checked likewise, against their own salt, verifier and code.
  if (ext.header.method == METHOD_AES)
    check_aes_entry();
  else if (ext.entry_encrypted && ext.data_left < CRYPT_HEADER_SIZE)
    fail_as(EXIT_ARCHIVE_ERROR, message_text(MSG_BAD_HEADER));
  if (!open_entry(false)) {
    pass_over(ext.data_left);
    return;
  }
  if (!ext.entry_encrypted)
    extract_entry();
  else if (!extract_encrypted_entry())
    refuse_password();
}

}  // namespace

void assemble_signatures() {
  // The signature fields lie one behind the other in ExtractState.
  static_assert(offsetof(ExtractState, sig_zip64_locator) ==
                    offsetof(ExtractState, sig_local) + (SIGNATURE_COUNT - 1) * SIGNATURE_SIZE,
                "signature fields in a row");
  const char* tail = SIGNATURE_TAILS + 1;
  // Hide the table's contents from the optimiser: folded into constants, the assembled
  // signatures would reappear whole as immediates in the code.
  __asm__("" : "+r"(tail));
  char* signature = reinterpret_cast<char*>(&ext) + offsetof(ExtractState, sig_local);
  for (int n = 0; n < SIGNATURE_COUNT; ++n, signature += SIGNATURE_SIZE) {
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
      if (span.spanned) {
        end_central_directory();
        return;
      }
      skip_central_header();
    } else if (matches(signature, ext.sig_end)) {
      read_end_record();
      return;
    } else if (matches(signature, ext.sig_zip64_end)) {
      read_zip64_end_record();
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
  ext.entry_encrypted = (header.flags & FLAG_ENCRYPTED) != 0;
  app.password_required = ext.entry_encrypted;  // the last entry walked decides the next prompt
  ext.aes_version = 0;
  ext.aes = false;
  ext.has_data_descriptor = (header.flags & FLAG_DESCRIPTOR) != 0;
  describe_entry(header);
  if (header.name_length > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  read_exact(header.name_length, ext.entry_name);
  ext.name_length = header.name_length;
  ext.name_utf8 = (header.flags & FLAG_UTF8) != 0;
  read_central_entry();
  read_extra_field(header.extra_length);
  match_central_entry();
  check_entry_name();  // also keeps the last-byte test below inside the name
  if (is_separator(ext.entry_name[ext.name_length - 1]))
    read_folder_entry();
  else
    read_file_entry();
  if (ext.has_data_descriptor) pass_over(ext.zip64_entry ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE);
}

void skip_central_header() {
  uint8_t fields[CENTRAL_HEADER_SIZE];
  if (_lread(archive_handle, fields, CENTRAL_HEADER_SIZE) != CENTRAL_HEADER_SIZE)
    fail_read(READ_CENTRAL_HEADER);
  uint16_t name_length = get16(fields + CENTRAL_NAME_LENGTH_AT);
  if (name_length > MAX_NAME_LENGTH) fail_with(message_text(MSG_NAME_TOO_LONG));
  read_exact(name_length, ext.entry_name);
  uint32_t extra_length = get16(fields + CENTRAL_EXTRA_LENGTH_AT);
  uint32_t comment_length = get16(fields + CENTRAL_COMMENT_LENGTH_AT);
  uint64_t values[3] = {get32(fields + CENTRAL_UNCOMPRESSED_AT),  // in the Zip64 field's order
                        get32(fields + CENTRAL_COMPRESSED_AT), get32(fields + CENTRAL_OFFSET_AT)};
  if (any_marked(values, 3))
    read_extra_widened(extra_length, values, 3);
  else
    pass_over(extra_length);
  pass_over(comment_length);
  count_central_header(values, SIGNATURE_LENGTH + CENTRAL_HEADER_SIZE + name_length +
                                   extra_length + comment_length);
}

void read_end_record() {
  uint8_t fields[END_RECORD_SIZE];
  if (_lread(archive_handle, fields, END_RECORD_SIZE) != END_RECORD_SIZE)
    fail_read(READ_END_RECORD);
  end_central_directory();
  check_zip64_totals(get32(fields + END_CENTRAL_OFFSET_AT));
  pass_over(get16(fields + END_COMMENT_LENGTH_AT));
}
