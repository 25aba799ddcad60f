/*
 * Writes Zip64 extra fields and end records. field_of frames the 64-bit values an entry needs
 * behind the Zip64 id and their size. append_end_records decides, from the entry count and the
 * directory's offset and size, whether a Zip64 end record and its locator precede the classic end
 * record.
 */
#include "make_sfx/zip64_write.h"

#include "make_sfx/zip_check.h"

namespace {

const uint16_t ZIP64_END_SIZE = 44;  // the Zip64 end record after its signature and size field

void append64(Bytes& b, uint64_t v) {
  append32(b, uint32_t(v));
  append32(b, uint32_t(v >> 32));
}

Bytes field_of(const Bytes& values) {
  Bytes field;
  if (values.empty()) return field;
  append16(field, EXTRA_ZIP64);
  // The size counts only the values, 8 bytes each: a field with one value is 12 bytes in all.
  append16(field, uint16_t(values.size()));
  field.insert(field.end(), values.begin(), values.end());
  return field;
}

}  // namespace

Bytes zip64_local_field(uint64_t uncompressed, uint64_t compressed) {
  Bytes values;
  if (sizes_need_zip64(compressed, uncompressed)) {
    append64(values, uncompressed);
    append64(values, compressed);
  }
  return field_of(values);
}

Bytes zip64_central_field(uint64_t uncompressed, uint64_t compressed, uint64_t local_offset) {
  Bytes values;
  for (uint64_t v : {uncompressed, compressed, local_offset})
    if (v >= ZIP64_LIMIT) append64(values, v);
  return field_of(values);
}

void append_end_records(Bytes& out, uint64_t entries, uint64_t central_offset,
                        uint64_t central_size, const uint8_t* comment, uint16_t comment_length) {
  bool zip64 = entries >= ZIP64_ENTRY_LIMIT || central_offset >= ZIP64_LIMIT ||
               central_size >= ZIP64_LIMIT;
  if (zip64) {
    // The locator stores this position within `out`, so `out` has to begin at the archive's first
    // byte.
    uint64_t record = out.size();
    append32(out, SIG_ZIP64_END);
    append64(out, ZIP64_END_SIZE);
    append16(out, VERSION_ZIP64);  // made by
    append16(out, VERSION_ZIP64);  // needed
    append32(out, 0);              // this disk
    append32(out, 0);              // the disk the directory starts on
    append64(out, entries);
    append64(out, entries);
    append64(out, central_size);
    append64(out, central_offset);
    append32(out, SIG_ZIP64_LOCATOR);
    append32(out, 0);  // the disk of the Zip64 end record
    append64(out, record);
    append32(out, 1);  // disks in all
  }
  // Without Zip64, entries stay below 0xFFFF, so the cast loses nothing; with it, 0xFFFF here and
  // field32's 0xFFFFFFFF send readers to the Zip64 record.
  uint16_t count = zip64 ? ZIP64_ENTRY_LIMIT : uint16_t(entries);
  append32(out, SIG_END);
  append16(out, 0);  // this disk
  append16(out, 0);  // the disk the directory starts on
  append16(out, count);
  append16(out, count);
  append32(out, field32(central_size));
  append32(out, field32(central_offset));
  append16(out, comment_length);
  out.insert(out.end(), comment, comment + comment_length);
}
