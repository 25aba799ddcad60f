// The encryption header of an entry: read straight from the archive (never through the
// input reader, which must start on the entry's first data byte) and checked against the
// entry's check byte before any of its data is read.
//
// The typed password comes in two forms, UTF-8 and the ANSI code page, since archivers
// encrypt with either (Info-ZIP and 7-Zip on Unix take the UTF-8 bytes, Windows tools
// often the ANSI ones). The check byte tells them apart, except that a wrong form passes
// it once in 256 entries: when both pass, the CRC decides, and the entry is written again
// with the other form if the first one's file comes out wrong. No wrong file stays.
//
// An AES entry's salt and verifier take the header's place (aes_entry.h): its two-byte
// verifier picks the form (a wrong one passes once in 65,536), and its authentication
// code decides where both pass.
#include "extract/crypt_header.h"

#include "codecs/crypt.h"
#include "codecs/winzip_aes.h"
#include "extract/aes_entry.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/span.h"

namespace {

// The current entry's encryption header, as stored, or an AES entry's salt and verifier.
uint8_t header[AES_LARGEST_HEADER];
static_assert(int(AES_LARGEST_HEADER) >= int(CRYPT_HEADER_SIZE), "either header fits");
uint8_t check_byte;  // what the traditional header's last byte decrypts to under the right password

const char* form_text(int form) {
  return form == CRYPT_FORM_UTF8 ? app.password : app.password_ansi;
}

// Leaves the keys ready for the entry's data under `form`.
bool opens_header(int form) {
  const char* password = form_text(form);
  if (!password || !password[0]) return false;
  if (ext.aes) return aes_opens(password, header);
  return crypt_check_header(header, check_byte, password) == 0;
}

// Where the entry's data starts, and what reading it changes: enough to read it again.
struct DataStart {
  uint32_t offset;           // in the current volume
  uint16_t disk;             // of a spanned set
  uint64_t data_left;        // the reader counts it down
  uint64_t bytes_done;       // the meter counts the first attempt's pieces
};

DataStart data_start() {
  return {uint32_t(_llseek(archive_handle, 0, FILE_CURRENT)), span.disk_number,
          ext.data_left, ext.bytes_done};
}

void return_to(const DataStart& start) {
  if (span.spanned && span.disk_number != start.disk)
    request_disk(start.disk, span.volumes_named_exe);
  if (!seek_to(archive_handle, start.offset)) fail_read(READ_ENTRY_DATA);
  ext.data_left = start.data_left;
  ext.bytes_done = start.bytes_done;
}

}  // namespace

int crypt_read_header() {
  if (app.password == nullptr || app.password[0] == '\0') return 0;
  uint32_t size = ext.aes ? aes_header_size() : uint32_t(CRYPT_HEADER_SIZE);
  if (_lread(archive_handle, header, size) != size) fail_read(READ_CRYPT_HEADER);
  ext.data_left -= size;
  if (ext.aes) ext.data_left -= AES_MAC_SIZE;  // the code behind the data
  // With a descriptor the CRC is not known when the header is written, so the check byte
  // comes from the time field instead.
  check_byte = ext.has_data_descriptor ? uint8_t(ext.header.mod_time >> 8)
                                       : uint8_t(ext.header.crc32 >> 24);
  int forms = opens_header(CRYPT_FORM_ANSI) ? CRYPT_FORM_ANSI : 0;
  if (opens_header(CRYPT_FORM_UTF8))
    forms |= CRYPT_FORM_UTF8;
  else if (forms)
    opens_header(CRYPT_FORM_ANSI);  // the UTF-8 form's try replaced the keys
  return forms;
}

bool extract_encrypted_entry() {
  int forms = crypt_read_header();
  if (forms == 0) return false;
  if (forms == (CRYPT_FORM_UTF8 | CRYPT_FORM_ANSI)) {
    DataStart start = data_start();
    if (try_extract_entry()) return true;
    return_to(start);
    opens_header(CRYPT_FORM_ANSI);
  }
  extract_entry();
  return true;
}
