// Zip64 records. The walk reads an entry's 64-bit sizes from the Zip64 field of its local
// header and passes over the central directory, so the central directory's values and the
// Zip64 end record are not needed to unpack; they are checked all the same, once the walk
// reaches them, so that an archive whose Zip64 values contradict each other is reported as
// damaged rather than taken on trust. Everything here costs nothing per entry but sums.
#include "extract/zip64.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/zip_fields.h"

namespace {

enum {
  SIGNATURE_LENGTH = 4,
  EXTRA_ZIP64 = 0x0001,
  VALUE_SIZE = 8,
  // The Zip64 end record after its signature: its own size (counted from behind that
  // field), then 44 bytes of fixed fields, then data of other tools that is passed over.
  ZIP64_END_FIELDS = 52,
  ZIP64_END_FIXED_SIZE = 44,
  ZIP64_CENTRAL_SIZE_AT = 36,
  ZIP64_CENTRAL_OFFSET_AT = 44,
  // The locator with its signature: disk, offset of the Zip64 end record, number of disks.
  LOCATOR_SIZE = 20,
  LOCATOR_OFFSET_AT = 8,
};

bool read_whole(void* dest, UINT size) { return _lread(archive_handle, dest, size) == size; }

}  // namespace

bool any_marked(const uint64_t* values, int count) {
  for (int i = 0; i < count; ++i)
    if (values[i] == ZIP64_MARK) return true;
  return false;
}

uint32_t read_extra_widened(uint32_t length, uint64_t* values, int count) {
  uint32_t seen = length < uint32_t(EXTRA_BUFFER_SIZE) ? length : uint32_t(EXTRA_BUFFER_SIZE);
  if (_lread(archive_handle, ext.extra, seen) != seen) fail_read(READ_NAME);
  pass_over(length - seen);
  ext.zip64_entry = widen_values(seen, values, count);
  return seen;
}

bool widen_values(uint32_t seen, uint64_t* values, int count) {
  uint32_t size = 0;
  const uint8_t* field = find_extra(seen, EXTRA_ZIP64, &size);
  bool found = field != nullptr;
  for (int i = 0; i < count; ++i) {
    if (values[i] != ZIP64_MARK) continue;
    if (size < VALUE_SIZE) fail_damaged();  // also when there is no field
    values[i] = get64(field);
    field += VALUE_SIZE;
    size -= VALUE_SIZE;
    ext.zip64.seen = true;
  }
  return found;
}

void count_central_header(const uint64_t* values, uint32_t record_size) {
  Zip64Check& z = ext.zip64;
  uint64_t offset = values[2];
  if (offset >> 32) z.offsets_end = ZIP64_MARK;  // past any self-extractor
  else if (offset >= z.offsets_end) z.offsets_end = uint32_t(offset) + 1;
  z.central_size += record_size;
}

void read_zip64_end_record() {
  Zip64Check& z = ext.zip64;
  // A self-extractor stays below 4 GiB (Windows runs no larger one), so the position's
  // low 32 bits, which is all _llseek answers, are the whole of it.
  uint32_t record_at = uint32_t(_llseek(archive_handle, 0, FILE_CURRENT)) - SIGNATURE_LENGTH;
  uint8_t fields[ZIP64_END_FIELDS];
  if (!read_whole(fields, ZIP64_END_FIELDS)) fail_damaged();
  uint64_t record_size = get64(fields);
  uint64_t central_size = get64(fields + ZIP64_CENTRAL_SIZE_AT);
  z.central_offset = get64(fields + ZIP64_CENTRAL_OFFSET_AT);
  // The central directory the walk has just passed must be the one the record describes,
  // ending where the record starts.
  if (record_size < ZIP64_END_FIXED_SIZE || central_size != z.central_size ||
      z.central_offset + central_size != record_at)
    fail_damaged();
  pass_over(record_size - ZIP64_END_FIXED_SIZE);
  // The locator, pointing back at the record, and the end record's signature.
  uint8_t locator[LOCATOR_SIZE + SIGNATURE_LENGTH];
  if (!read_whole(locator, sizeof locator) ||
      byte_compare(locator, ext.sig_zip64_locator, SIGNATURE_LENGTH) ||
      get64(locator + LOCATOR_OFFSET_AT) != record_at ||
      byte_compare(locator + LOCATOR_SIZE, ext.sig_end, SIGNATURE_LENGTH))
    fail_damaged();
  z.seen = true;
  z.end_record_read = true;
}

void check_zip64_totals(uint32_t central_offset) {
  Zip64Check& z = ext.zip64;
  if (!z.end_record_read) z.central_offset = central_offset;
  // Without a Zip64 end record, 0xFFFFFFFF in the end record has nothing to widen it.
  if (z.seen && (z.offsets_end > z.central_offset ||
                 z.central_offset == ZIP64_MARK))
    fail_damaged();
}
