// WinZip AES entries. An entry is taken for AES by its method, 99, and its AES extra field
// (0x9901) says the rest: AE-1 (the CRC-32 kept) or AE-2 (CRC 0: the authentication code
// alone guards the data), the key strength and the method inside. Salt and verifier are
// read like the traditional encryption header (crypt_header.cpp, which also tries the
// password's forms), and the verifier is checked before the file is made; the data goes
// through the reader, which passes each piece to the decryption; the code is read behind
// the data, where a spanned set keeps it whole on one volume.
#include "extract/aes_entry.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/winzip_aes.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/walker.h"
#include "extract/zip64.h"

namespace {

enum {
  AES_FIELD_SIZE = 7,      // version, vendor, strength, method
  AES_VENDOR = 0x4541,     // "AE"
  AES_LARGEST_STRENGTH = 3,
};

}  // namespace

uint32_t aes_header_size() { return aes_salt_size(ext.aes_strength) + AES_VERIFIER_SIZE; }

void take_aes_field(const uint8_t* data, uint32_t size) {
  if (size < AES_FIELD_SIZE) return;
  uint32_t version = get16(data), strength = data[4], method = get16(data + 5);
  if (version < 1 || version > 2 || get16(data + 2) != AES_VENDOR || strength < 1 ||
      strength > AES_LARGEST_STRENGTH || (method != METHOD_STORED && method != METHOD_DEFLATED && method != METHOD_LZMA))
    return;
  ext.aes_version = uint8_t(version);
  ext.aes_strength = uint8_t(strength);
  ext.aes_method = uint16_t(method);
}

void check_aes_entry() {
  if (!ext.aes_version || !app.password_required ||
      ext.data_left < aes_header_size() + AES_MAC_SIZE)
    fail_damaged();
  ext.aes = true;
  ext.header.method = ext.aes_method;
}

bool aes_opens(const char* password, const uint8_t* header) {
  int result = aes_start(password, ext.aes_strength, header);
  if (result == AES_NO_CNG) fail_as(EXIT_UNSUPPORTED, message_text(MSG_NO_CNG));
  return result == AES_OK;
}

bool aes_code_matches() {
  reader.in_count = 0;
  while (refill_input()) {
  }
  uint8_t code[AES_MAC_SIZE];
  read_record_head(code, AES_MAC_SIZE, READ_ENTRY_DATA, READ_ENTRY_DATA);
  return aes_finish(code);
}
