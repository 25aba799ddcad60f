#include "make_sfx/volumes.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/zip_aes.h"

namespace {

enum : uint32_t {
  CRYPT_HEADER_SIZE = 12,
  LOCAL_FLAGS_AT = 6,
  LOCAL_METHOD_AT = 8,
  LOCAL_NAME_LENGTH_AT = 26,
  LOCAL_EXTRA_LENGTH_AT = 28,
  CENTRAL_NAME_LENGTH_AT = 28,
  CENTRAL_EXTRA_LENGTH_AT = 30,
  CENTRAL_COMMENT_LENGTH_AT = 32,
  ZIP64_END_SIZE_AT = 4,  // the record's size after this field
  ZIP64_END_HEAD = 12,    // signature and size field
};

Bytes slice(const Bytes& zip, uint64_t at, uint64_t n) {
  return Bytes(zip.begin() + long(at), zip.begin() + long(at + n));
}

void put_entry(ArchiveOut& a, const Bytes& zip, const ZipEntry& e) {
  uint64_t at = e.local_offset;
  uint16_t flags = get16(zip, at + LOCAL_FLAGS_AT);
  uint64_t crypt = (flags & FLAG_ENCRYPTED) ? CRYPT_HEADER_SIZE : 0;
  uint64_t code = 0;  // an AES entry's authentication code, read whole behind the data
  uint64_t extra_at = at + LOCAL_HEADER_SIZE + get16(zip, at + LOCAL_NAME_LENGTH_AT);
  uint16_t extra_length = get16(zip, at + LOCAL_EXTRA_LENGTH_AT);
  AesField aes;
  if (get16(zip, at + LOCAL_METHOD_AT) == METHOD_AES && aes_field_of(zip, extra_at, extra_length, aes)) {
    crypt = aes_salt_size(aes.strength) + AES_VERIFIER_SIZE;
    code = AES_MAC_SIZE;
  }
  if (e.compressed_size < crypt + code) {
    // Volumes are cut by the encryption header's size; one file keeps the entry as it came,
    // for the self-extractor to refuse as a broken header.
    if (a.plan.split || a.plan.marker)
      refuse("entry \"" + e.name + "\": encrypted, but its data is shorter than the encryption header");
    crypt = code = 0;
  }
  // The head is everything the stub reads whole: header, name, extra field, encryption
  // header (or AES salt and verifier).
  uint64_t head = extra_at - at + extra_length + crypt;
  uint64_t body = e.compressed_size - crypt - code;
  uint64_t tail = code + ((flags & FLAG_DESCRIPTOR) ? DESCRIPTOR_SIZE : 0);
  archive_begin_entry(a, slice(zip, at, head), body, tail, e.name);
  archive_put_body(a, zip.data() + at + head, size_t(body));
  archive_end_entry(a, slice(zip, at + head + body, tail));
}

uint64_t central_size(const Bytes& zip, uint64_t at) {
  return CENTRAL_HEADER_SIZE + uint64_t(get16(zip, at + CENTRAL_NAME_LENGTH_AT)) +
         get16(zip, at + CENTRAL_EXTRA_LENGTH_AT) + get16(zip, at + CENTRAL_COMMENT_LENGTH_AT);
}

}  // namespace

void write_zip_through(ArchiveOut& a, const Bytes& zip, const ZipLayout& layout) {
  std::vector<size_t> by_offset(layout.entries.size());
  for (size_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](size_t x, size_t y) {
    return layout.entries[x].local_offset < layout.entries[y].local_offset;
  });
  for (size_t i : by_offset) put_entry(a, zip, layout.entries[i]);
  // The central directory lists the entries in the order written, as the self-extractor
  // reads it along with the entries.
  for (size_t n = 0; n < by_offset.size(); ++n) {
    const ZipEntry& e = layout.entries[by_offset[n]];
    uint64_t at = e.central_offset;
    archive_put_central(a, slice(zip, at, central_size(zip, at)), n, e.offset_field - at,
                        e.offset_wide, e.name);
  }
  Bytes zip64_end;
  if (layout.zip64_end_offset) {
    uint64_t size = ZIP64_END_HEAD + get64(zip, layout.zip64_end_offset + ZIP64_END_SIZE_AT);
    zip64_end = slice(zip, layout.zip64_end_offset, size);
    Bytes locator = slice(zip, layout.end_offset - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
    zip64_end.insert(zip64_end.end(), locator.begin(), locator.end());
  }
  archive_put_end(a, zip64_end,
                  slice(zip, layout.end_offset, END_RECORD_SIZE + uint64_t(layout.comment_length)));
}

std::string disk_folder(unsigned number) { return "disk" + std::to_string(number); }

std::string disk_label(unsigned number) {
  char label[16];
  snprintf(label, sizeof label, "PKBACK# %03u", number);
  return label;
}

std::string split_volume_name(const std::string& program_name, unsigned number) {
  size_t dot = program_name.rfind('.');
  size_t slash = program_name.rfind('/');
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  char digits[8];
  snprintf(digits, sizeof digits, ".%03u", number);
  return (dot == std::string::npos ? program_name : program_name.substr(0, dot)) + digits;
}

std::string volume_file_name(const std::string& program_name, bool named_exe) {
  size_t dot = program_name.rfind('.');
  std::string stem = dot == std::string::npos ? program_name : program_name.substr(0, dot);
  return stem + (named_exe ? ".EXE" : ".ZIP");
}
