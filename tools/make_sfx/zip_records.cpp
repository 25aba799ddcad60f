#include "make_sfx/zip_records.h"

#include "make_sfx/entry_compress.h"
#include "make_sfx/zip64_write.h"
#include "make_sfx/zip_aes.h"
#include "make_sfx/zip_check.h"

namespace {

enum : uint16_t {
  VERSION_STORED = 10,   // 1.0: stored files
  VERSION_DEFLATED = 20, // 2.0: deflate, folders
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
  EXTRA_HEAD = 4,        // an extra field block's id and size
};

// The fields local and central headers share, from "version needed" to the extra length.
void append_common_fields(Bytes& zip, const PackedEntry& e, size_t extra_length) {
  // Encryption needs version 2.0, as deflate and folders do; Zip64 fields 4.5; LZMA 6.3,
  // more than any of them, inside an AES entry too.
  bool plain_stored =
      e.method == METHOD_STORED && e.name.back() != '/' && !(e.flags & FLAG_ENCRYPTED);
  bool zip64 = sizes_need_zip64(e.compressed_size, e.uncompressed_size);
  uint16_t codec_version = method_version(e.codec_method);
  append16(zip, codec_version              ? codec_version
                : e.method == METHOD_AES ? VERSION_AES
                : zip64                  ? VERSION_ZIP64
                : plain_stored           ? VERSION_STORED
                                         : VERSION_DEFLATED);
  append16(zip, e.flags);  // encryption and UTF-8, or none; never a data descriptor
  append16(zip, e.method);
  append16(zip, e.dos_time);
  append16(zip, e.dos_date);
  append32(zip, e.crc);
  // A local Zip64 field holds both sizes, so both say so.
  append32(zip, zip64 ? 0xFFFFFFFF : uint32_t(e.compressed_size));
  append32(zip, zip64 ? 0xFFFFFFFF : uint32_t(e.uncompressed_size));
  append16(zip, uint16_t(e.name.size()));
  append16(zip, uint16_t(extra_length));
}

void append_bytes(Bytes& zip, const Bytes& bytes) { zip.insert(zip.end(), bytes.begin(), bytes.end()); }

void append_name(Bytes& zip, const std::string& name) { zip.insert(zip.end(), name.begin(), name.end()); }

}  // namespace

Bytes local_record(const PackedEntry& e) {
  Bytes zip;
  Bytes extra = zip64_local_field(e.uncompressed_size, e.compressed_size);
  append32(zip, SIG_LOCAL);
  append_common_fields(zip, e, extra.size() + e.extra.size());
  append_name(zip, e.name);
  append_bytes(zip, extra);
  append_bytes(zip, e.extra);
  return zip;
}

Bytes central_record(const PackedEntry& e, uint64_t& offset_at, bool& wide) {
  Bytes zip;
  Bytes extra = zip64_central_field(e.uncompressed_size, e.compressed_size, e.local_offset);
  append32(zip, SIG_CENTRAL);
  append16(zip, VERSION_DEFLATED);  // made by: MS-DOS, 2.0
  append_common_fields(zip, e, extra.size() + e.extra.size());
  // Only the values that need it are marked in a central header.
  put32(zip, CENTRAL_COMPRESSED_AT, field32(e.compressed_size));
  put32(zip, CENTRAL_UNCOMPRESSED_AT, field32(e.uncompressed_size));
  append16(zip, 0);  // comment length
  append16(zip, 0);  // disk number
  append16(zip, 0);  // internal attributes
  append32(zip, e.name.back() == '/' ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE);
  append32(zip, field32(e.local_offset));
  append_name(zip, e.name);
  append_bytes(zip, extra);
  append_bytes(zip, e.extra);
  // The Zip64 field lists the offset last, after the sizes that need it.
  wide = e.local_offset >= ZIP64_LIMIT;
  offset_at = wide ? CENTRAL_HEADER_SIZE + e.name.size() + extra.size() - 8 : CENTRAL_OFFSET_AT;
  return zip;
}
