#include "make_sfx/volumes.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/zip_aes.h"

namespace {

const uint32_t CRYPT_HEADER_SIZE = 12;
const size_t COPY_CHUNK = size_t(1) << 20;

// The entry's data bytes from the input to the archive, a chunk at a time.
void copy_body(ArchiveOut& a, const ZipInput& in, uint64_t at, uint64_t n, const std::string& name) {
  Bytes chunk(size_t(std::min<uint64_t>(n, COPY_CHUNK)));
  while (n > 0) {
    size_t take = size_t(std::min<uint64_t>(n, chunk.size()));
    if (!input_read(in, at, chunk.data(), take))
      refuse("entry \"" + name + "\": its data runs past the end of the archive");
    archive_put_body(a, chunk.data(), take);
    at += take;
    n -= take;
  }
}

void put_entry(ArchiveOut& a, const ZipInput& in, const ZipEntry& e) {
  LocalHeader h;
  read_local_header(in, e.local_offset, h);  // checked whole by check_archive
  if (e.mark_utf8) h.flags |= FLAG_UTF8;
  uint64_t crypt = (h.flags & FLAG_ENCRYPTED) ? CRYPT_HEADER_SIZE : 0;
  uint64_t code = 0;  // an AES entry's authentication code, read whole behind the data
  AesField aes;
  if (h.method == METHOD_AES && aes_field_of(h.extra, 0, h.extra.size(), aes)) {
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
  Bytes head = local_header_bytes(h);
  uint64_t data = e.local_offset + head.size();
  Bytes crypt_head = input_bytes(in, data, crypt);
  head.insert(head.end(), crypt_head.begin(), crypt_head.end());
  uint64_t body = e.compressed_size - crypt - code;
  uint64_t tail = code + ((h.flags & FLAG_DESCRIPTOR) ? DESCRIPTOR_SIZE : 0);
  archive_begin_entry(a, head, body, tail, e.name);
  copy_body(a, in, data + crypt, body, e.name);
  archive_end_entry(a, input_bytes(in, data + crypt + body, tail));
}

}  // namespace

void write_zip_through(ArchiveOut& a, const ZipInput& in, const ZipLayout& layout) {
  std::vector<size_t> by_offset(layout.entries.size());
  for (size_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](size_t x, size_t y) {
    return layout.entries[x].local_offset < layout.entries[y].local_offset;
  });
  for (size_t i : by_offset) put_entry(a, in, layout.entries[i]);
  // The central directory lists the entries in the order written, as the self-extractor
  // reads it along with the entries.
  for (size_t n = 0; n < by_offset.size(); ++n) {
    const ZipEntry& e = layout.entries[by_offset[n]];
    archive_put_central(a, central_header_bytes(e.central), n, e.offset_at, e.offset_wide, e.name);
  }
  Bytes zip64_end;
  if (layout.zip64_end_offset) zip64_end = zip64_end_bytes(layout.zip64_end, layout.locator);
  archive_put_end(a, zip64_end, end_record_bytes(layout.end));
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
