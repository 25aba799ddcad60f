#include "make_sfx/folder_zip.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "make_sfx/entry_compress.h"
#include "make_sfx/failure.h"
#include "make_sfx/folder_walk.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/name_check.h"
#include "make_sfx/utf8.h"
#include "make_sfx/zip64_write.h"
#include "make_sfx/zip_aes.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_crypt.h"

namespace {

enum : uint16_t {
  VERSION_STORED = 10,   // 1.0: stored files
  VERSION_DEFLATED = 20, // 2.0: deflate, folders
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
};

const int DOS_FIRST_YEAR = 1980;
const int DOS_LAST_YEAR = 2107;
const size_t READ_CHUNK = 1 << 20;  // files are read and compressed this much at a time

struct PackedEntry {
  std::string name;  // relative, '/'-separated; folders end in '/'
  uint16_t method;
  uint16_t codec_method;  // what the data is packed with, inside an AES entry too
  uint16_t flags;
  uint16_t dos_time;
  uint16_t dos_date;
  uint32_t crc;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  Bytes data;        // as stored in the archive; released once written
  Bytes extra;       // the AES field, or nothing; the same in both headers
  uint64_t local_offset;
};

Bytes read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read " + path + ": " + strerror(errno));
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) refuse("cannot read " + path + ": " + strerror(errno));
  return data;
}

// DOS times count local time in 2-second steps from 1980; earlier and later times are
// clamped to the range's ends.
void set_dos_time(time_t modified, PackedEntry& e) {
  struct tm t;
  localtime_r(&modified, &t);
  int year = t.tm_year + 1900;
  if (year < DOS_FIRST_YEAR) {
    t = tm{};
    t.tm_mday = 1;
    year = DOS_FIRST_YEAR;
  } else if (year > DOS_LAST_YEAR) {
    t = tm{};
    t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
    year = DOS_LAST_YEAR;
  }
  e.dos_time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  e.dos_date = uint16_t(((year - DOS_FIRST_YEAR) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// Reads the file a chunk at a time, so that no size passes through a codec's 32-bit counts
// and the file is never held whole beside its compressed form. Sets the method and
// answers whether it made the file smaller; the CRC and size are the file's.
bool compress_file(const std::string& path, uint64_t size, const Compression& how, PackedEntry& e) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read " + path + ": " + strerror(errno));
  // One buffer for every file: a folder of many small files would otherwise spend its
  // time clearing it.
  static Bytes chunk(READ_CHUNK);
  uLong crc = crc32(0, Z_NULL, 0);
  e.data.clear();
  e.uncompressed_size = 0;
  Compressor c;
  compressor_start(c, how, size, e.data);
  while (!in.eof()) {
    in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
    if (in.bad()) refuse("cannot read " + path + ": " + strerror(errno));
    size_t got = size_t(in.gcount());
    crc = crc32_z(crc, chunk.data(), got);
    e.uncompressed_size += got;
    compressor_feed(c, chunk.data(), got, in.eof(), e.data);
  }
  e.method = compressor_end(c, e.data);
  e.crc = uint32_t(crc);
  return e.data.size() < e.uncompressed_size;
}

// AE-2 stores no CRC: the code authenticates the data, and the CRC of a small file would
// give its content away. The traditional check byte is the CRC's high byte: the entries
// have no data descriptors.
void encrypt_file(PackedEntry& e, const std::string& password, Cipher cipher) {
  if (cipher == CIPHER_AES_256) {
    e.data = aes_encrypt_entry(e.data, password);
    e.extra = aes_extra_field(e.method);
    e.method = METHOD_AES;
    e.crc = 0;
  } else {
    e.data = encrypt_entry(e.data, password, uint8_t(e.crc >> 24));
  }
  e.compressed_size = e.data.size();
  e.flags |= FLAG_ENCRYPTED;
}

void pack_file(const FolderItem& item, const Compression& how, PackedEntry& e) {
  const std::string& path = item.path;
  if (!compress_file(path, item.size, how, e)) {
    e.method = METHOD_STORED;
    e.data = read_whole_file(path);
    if (e.data.size() != e.uncompressed_size) refuse(path + " changed while it was read");
  }
  e.codec_method = e.method;
  e.compressed_size = e.data.size();
}

// Every name and size is checked from the listing before the first file is read.
void check_listing(const std::vector<FolderItem>& items) {
  std::vector<std::string> names;
  for (const FolderItem& item : items) {
    // Linux names are UTF-8 by convention. The flag says so; without it the stub would
    // read the bytes in the ANSI code page.
    if (!is_utf8(item.name))
      refuse("the file name \"" + escaped_name(item.path) +
             "\" is not valid UTF-8 (\\xNN: a byte outside it); rename it");
    names.push_back(item.name);
  }
  check_names(names, NAMES_FROM_FOLDER);
}

std::vector<PackedEntry> collect_entries(const std::string& root, const std::string& password,
                                         Cipher cipher, const std::vector<std::string>& leave_out,
                                         const Compression& how) {
  std::vector<FolderItem> items = walk_folder(root, leave_out);
  check_listing(items);
  std::vector<PackedEntry> entries;
  for (const FolderItem& item : items) {
    PackedEntry e{};
    e.name = item.name;
    if (!is_ascii(e.name)) e.flags |= FLAG_UTF8;
    if (item.folder) {
      e.method = METHOD_STORED;
    } else {
      pack_file(item, how, e);
      if (!password.empty()) encrypt_file(e, password, cipher);
    }
    set_dos_time(item.modified, e);
    entries.push_back(std::move(e));
  }
  return entries;
}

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

Bytes pack_folder(const std::string& folder, const std::string& password, Cipher cipher,
                  const std::vector<std::string>& leave_out, const Compression& how) {
  std::vector<PackedEntry> entries = collect_entries(folder, password, cipher, leave_out, how);
  Bytes zip;
  for (PackedEntry& e : entries) {
    e.local_offset = zip.size();
    Bytes extra = zip64_local_field(e.uncompressed_size, e.compressed_size);
    append32(zip, SIG_LOCAL);
    append_common_fields(zip, e, extra.size() + e.extra.size());
    append_name(zip, e.name);
    append_bytes(zip, extra);
    append_bytes(zip, e.extra);
    append_bytes(zip, e.data);
    Bytes().swap(e.data);
  }
  uint64_t central_offset = zip.size();
  for (const PackedEntry& e : entries) {
    Bytes extra = zip64_central_field(e.uncompressed_size, e.compressed_size, e.local_offset);
    size_t size_fields = zip.size() + 20;  // the compressed size behind signature .. CRC
    append32(zip, SIG_CENTRAL);
    append16(zip, VERSION_DEFLATED);  // made by: MS-DOS, 2.0
    append_common_fields(zip, e, extra.size() + e.extra.size());
    // Only the values that need it are marked in a central header.
    put32(zip, size_fields, field32(e.compressed_size));
    put32(zip, size_fields + 4, field32(e.uncompressed_size));
    append16(zip, 0);  // comment length
    append16(zip, 0);  // disk number
    append16(zip, 0);  // internal attributes
    append32(zip, e.name.back() == '/' ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE);
    append32(zip, field32(e.local_offset));
    append_name(zip, e.name);
    append_bytes(zip, extra);
    append_bytes(zip, e.extra);
  }
  append_end_records(zip, entries.size(), central_offset, zip.size() - central_offset, nullptr, 0);
  return zip;
}
