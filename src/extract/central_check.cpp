// Reading the central directory along with the walk (central_check.h). Damage of any kind
// here ends the run with the damaged-archive text, before the entry is written.
#include "extract/central_check.h"

#include "base/wide_path.h"

#include <stddef.h>

#include "base/bytes.h"
#include "base/config_block.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "extract/zip64.h"
#include "extract/zip_fields.h"

namespace {

enum {
  SIGNATURE_LENGTH = 4,
  END_SIZE = 22,
  END_CENTRAL_DISK_AT = 6,  // counted from 0
  END_CENTRAL_OFFSET_AT = 16,
  FLAG_UTF8 = 0x800,
};

#pragma pack(push, 1)
// A central record's fixed part: behind its signature and the version that made it, the
// fields of a local header in the same order, then its own.
struct CentralHead {
  char signature[SIGNATURE_LENGTH];
  uint16_t version_made;
  LocalEntryHeader fields;
  uint16_t comment_length;
  uint8_t disk_attributes_offset[12];
};
#pragma pack(pop)
static_assert(sizeof(CentralHead) == 46, "a central record's fixed part is 46 bytes");

struct CentralCursor {
  HFILE file;                      // on the next central record; 0: no check this run
  uint16_t volume;                 // split sets: the number of the volume file open
  CentralHead head;                // the current entry's central record
  uint64_t sizes[2];               // ... its uncompressed and compressed size
  uint32_t name_length;            // ... and the name a reader of the directory takes
  char name[MAX_NAME_LENGTH + 1];
};

CentralCursor central;

void open_volume(uint16_t number) {
  close_central_directory();
  central.file = open_split_volume_file(number);
  central.volume = number;
}

// Central records are each whole on one volume: at a volume's end they go on in the next.
bool read_bytes(void* dest, UINT n) {
  UINT got = _lread(central.file, dest, n);
  if (got == 0 && n && span.split && central.volume < config_block.split_last_volume) {
    open_volume(uint16_t(central.volume + 1));
    got = _lread(central.file, dest, n);
  }
  return got == n;
}

}  // namespace

void open_central_directory() {
  uint32_t end_at = config_block.eocd_offset;
  if (span.split)
    open_volume(config_block.split_last_volume);
  else if (span.spanned || end_at == 0)
    return;
  else
    central.file = open_for_reading(app.self_path, false);
  uint8_t end[END_SIZE];
  if (!seek_to(central.file, end_at) || !read_bytes(end, END_SIZE) ||
      byte_compare(end, ext.sig_end, SIGNATURE_LENGTH)) {
    if (span.split) fail_wrong_volume(config_block.split_last_volume);  // not this set's end
    fail_damaged();
  }
  uint16_t disk = uint16_t(get16(end + END_CENTRAL_DISK_AT) + 1);
  if (span.split && disk != central.volume) open_volume(disk);
  // The builder writes the directory's true offset even where a Zip64 end record holds
  // it too: a volume or a self-extractor is below 4 GiB.
  if (!seek_to(central.file, get32(end + END_CENTRAL_OFFSET_AT))) fail_damaged();
}

void read_central_entry() {
  if (!central.file) return;
  CentralHead& head = central.head;
  const LocalEntryHeader& c = head.fields;
  uint32_t n = ext.name_length;
  // The stored names agree; the name is read whole once its length is known to fit.
  if (!read_bytes(&head, sizeof head) ||
      byte_compare(head.signature, ext.sig_central, SIGNATURE_LENGTH) || c.name_length != n ||
      !read_bytes(central.name, n) || byte_compare(central.name, ext.entry_name, n))
    fail_damaged();
  uint32_t seen = c.extra_length < uint32_t(EXTRA_BUFFER_SIZE) ? c.extra_length : uint32_t(EXTRA_BUFFER_SIZE);
  if (!read_bytes(ext.extra, seen)) fail_damaged();
  _llseek(central.file, LONG(c.extra_length - seen + head.comment_length), FILE_CURRENT);
  central.sizes[0] = c.uncompressed_size;
  central.sizes[1] = c.compressed_size;
  widen_values(seen, central.sizes, 2);
  central.name_length = n;
  uint32_t size;
  const uint8_t* field = find_extra(seen, EXTRA_UNICODE_PATH, &size);
  if (!(c.flags & FLAG_UTF8) && field)
    apply_unicode_path(field, size, central.name, &central.name_length);
}

void match_central_entry() {
  if (!central.file) return;
  const LocalEntryHeader& c = central.head.fields;
  static_assert(offsetof(ExtractState, data_left) ==
                    offsetof(ExtractState, unpacked_size) + sizeof ext.unpacked_size,
                "the sizes lie in the Zip64 field's order");
  // An entry with a descriptor may leave CRC and sizes 0 in its local header, as the
  // application note allows.
  bool streamed = ext.has_data_descriptor && ext.header.crc32 == 0;
  bool differ =
      c.method != ext.header.method || ((c.flags ^ ext.header.flags) & FLAG_UTF8) ||
      central.name_length != ext.name_length ||
      byte_compare(central.name, ext.entry_name, ext.name_length) ||
      (!streamed && (c.crc32 != ext.header.crc32 ||
                     byte_compare(&ext.unpacked_size, central.sizes, sizeof central.sizes)));
  if (differ) fail_damaged();
}

void end_central_directory() {
  if (!central.file) return;
  char signature[SIGNATURE_LENGTH];
  bool more = read_bytes(signature, SIGNATURE_LENGTH) &&
              !byte_compare(signature, ext.sig_central, SIGNATURE_LENGTH);
  close_central_directory();
  if (more) fail_damaged();
}

void close_central_directory() {
  if (central.file) _lclose(central.file);
  central.file = 0;
}
