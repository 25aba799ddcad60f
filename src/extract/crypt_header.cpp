// The encryption header of an entry: read straight from the archive (never through the
// input reader, which must start on the entry's first data byte) and checked against the
// entry's check byte before any of its data is read.
#include "codecs/crypt.h"
#include "extract/extract_state.h"
#include "extract/reader.h"

int crypt_read_header() {
  uint8_t header[CRYPT_HEADER_SIZE];
  if (_lread(archive_handle, header, CRYPT_HEADER_SIZE) != CRYPT_HEADER_SIZE)
    fail_read(READ_CRYPT_HEADER);
  ext.header.compressed_size -= CRYPT_HEADER_SIZE;
  // With a descriptor the CRC is not known when the header is written, so the check byte
  // comes from the time field instead.
  uint8_t check_byte = ext.has_data_descriptor ? uint8_t(ext.header.mod_time >> 8)
                                               : uint8_t(ext.header.crc32 >> 24);
  return crypt_check_header(header, check_byte, app.password) == 0 ? 1 : 0;
}
