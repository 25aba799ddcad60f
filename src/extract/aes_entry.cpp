// WinZip AES entries. An entry is taken for AES by its method, 99, and its AES extra field
// (0x9901) says the rest: AE-1 (the CRC-32 kept) or AE-2 (CRC 0: the authentication code
// alone guards the data), the key strength and the method inside. Salt and verifier are
// read straight from the archive like the traditional encryption header, and the
// verifier is checked before the file is made; the data goes through the reader, which
// passes each piece to the decryption; the code is read behind the data, where a spanned
// set keeps it whole on one volume, and checked once the file is closed.
#include "extract/aes_entry.h"

#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/winzip_aes.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/walker.h"

namespace {

enum {
  AES_FIELD_SIZE = 7,      // version, vendor, strength, method
  AES_VENDOR = 0x4541,     // "AE"
  AES_LARGEST_STRENGTH = 3,
  AES_MAX_SALT = 16,
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
};

uint32_t read16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }

uint32_t header_size() { return aes_salt_size(ext.aes_strength) + AES_VERIFIER_SIZE; }

}  // namespace

void take_aes_field(const uint8_t* data, uint32_t size) {
  if (size < AES_FIELD_SIZE) return;
  uint32_t version = read16(data), strength = data[4], method = read16(data + 5);
  if (version < 1 || version > 2 || read16(data + 2) != AES_VENDOR || strength < 1 ||
      strength > AES_LARGEST_STRENGTH || (method != METHOD_STORED && method != METHOD_DEFLATED))
    return;
  ext.aes_version = uint8_t(version);
  ext.aes_strength = uint8_t(strength);
  ext.aes_method = uint16_t(method);
}

void check_aes_entry() {
  if (!ext.aes_version || !app.password_required ||
      ext.header.compressed_size < header_size() + AES_MAC_SIZE)
    fail_with(message_text(MSG_DAMAGED));
  ext.header.method = ext.aes_method;
}

int aes_read_header() {
  uint8_t salt[AES_MAX_SALT + AES_VERIFIER_SIZE];
  uint32_t size = header_size();
  if (_lread(archive_handle, salt, size) != size) fail_read(READ_CRYPT_HEADER);
  ext.header.compressed_size -= size + AES_MAC_SIZE;
  int result = aes_start(app.password, ext.aes_strength, salt);
  if (result == AES_NO_CNG) fail_with(message_text(MSG_NO_CNG));
  ext.aes = result == AES_OK;
  return ext.aes;
}

void finish_aes_entry() {
  reader.in_count = 0;
  while (refill_input()) {
  }
  uint8_t code[AES_MAC_SIZE];
  read_record_head(code, AES_MAC_SIZE, READ_ENTRY_DATA, READ_ENTRY_DATA);
  if (aes_finish(code)) return;
  remove_file(ext.display_name, ext.display_utf8);
  wsprintfA(app.message_buffer, message_text(MSG_BAD_CODE), ext.display_name);
  fail_with(app.message_buffer, name_code());
}
