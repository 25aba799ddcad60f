#include "make_sfx/folder_zip.h"

#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "make_sfx/failure.h"
#include "make_sfx/utf8.h"
#include "make_sfx/zip_aes.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_crypt.h"

namespace fs = std::filesystem;

namespace {

enum : uint16_t {
  VERSION_STORED = 10,   // 1.0: stored files
  VERSION_DEFLATED = 20, // 2.0: deflate, folders
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
  MAX_ENTRIES = 0xFFFE,  // 0xFFFF in the end record would mean Zip64
};

const int DEFLATE_LEVEL = 9;
const int RAW_DEFLATE_WINDOW = -15;
const int DEFLATE_MEM_LEVEL = 9;
const int DOS_FIRST_YEAR = 1980;
const int DOS_LAST_YEAR = 2107;

struct PackedEntry {
  std::string name;  // relative, '/'-separated; folders end in '/'
  uint16_t method;
  uint16_t flags;
  uint16_t dos_time;
  uint16_t dos_date;
  uint32_t crc;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  Bytes data;        // as stored in the archive; released once written
  Bytes extra;       // the extra field, the same in both headers
  uint32_t local_offset;
};

Bytes read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read " + path.string());
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) refuse("cannot read " + path.string());
  return data;
}

// DOS times count local time in 2-second steps from 1980; earlier and later times are
// clamped to the range's ends.
void set_dos_time(const fs::path& path, PackedEntry& e) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) refuse("cannot read the time of " + path.string());
  struct tm t;
  localtime_r(&st.st_mtime, &t);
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

Bytes raw_deflate(const Bytes& input) {
  z_stream z{};
  if (deflateInit2(&z, DEFLATE_LEVEL, Z_DEFLATED, RAW_DEFLATE_WINDOW, DEFLATE_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    refuse("zlib failed to start");
  Bytes out(deflateBound(&z, input.size()));
  z.next_in = const_cast<Bytes::value_type*>(input.data());
  z.avail_in = uInt(input.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) refuse("zlib failed to compress");
  return out;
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
  if (e.data.size() >= 0xFFFFFFFFull) refuse("entry \"" + e.name + "\": 4 GiB or larger once encrypted");
  e.compressed_size = uint32_t(e.data.size());
  e.flags |= FLAG_ENCRYPTED;
}

void pack_file(const fs::path& path, PackedEntry& e) {
  Bytes content = read_whole_file(path);
  if (content.size() >= 0xFFFFFFFFull) refuse("entry \"" + e.name + "\": 4 GiB or larger; Zip64 is not supported");
  e.uncompressed_size = uint32_t(content.size());
  e.crc = uint32_t(crc32_z(crc32(0, Z_NULL, 0), content.data(), content.size()));
  Bytes packed = raw_deflate(content);
  if (packed.size() < content.size()) {
    e.method = METHOD_DEFLATED;
    e.data.swap(packed);
  } else {
    e.method = METHOD_STORED;
    e.data.swap(content);
  }
  e.compressed_size = uint32_t(e.data.size());
}

std::vector<PackedEntry> collect_entries(const fs::path& root, const std::string& password,
                                         Cipher cipher) {
  std::vector<PackedEntry> entries;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    PackedEntry e{};
    e.name = it->path().lexically_relative(root).generic_string();
    // Linux names are UTF-8 by convention. The flag says so; without it the stub would read
    // the bytes in the ANSI code page.
    if (!is_utf8(e.name))
      refuse("the file name \"" + escaped_name(it->path().string()) +
             "\" is not valid UTF-8 (\\xNN: a byte outside it); rename it");
    if (!is_ascii(e.name)) e.flags |= FLAG_UTF8;
    if (it->is_directory()) {
      e.name += '/';
      e.method = METHOD_STORED;
      e.crc = 0;
    } else if (it->is_regular_file()) {
      pack_file(it->path(), e);
      if (!password.empty()) encrypt_file(e, password, cipher);
    } else {
      refuse(it->path().string() + " is neither a file nor a folder");
    }
    set_dos_time(it->path(), e);
    entries.push_back(std::move(e));
  }
  if (error) refuse("cannot list " + root.string() + ": " + error.message());
  std::sort(entries.begin(), entries.end(),
            [](const PackedEntry& a, const PackedEntry& b) { return a.name < b.name; });
  if (entries.size() > MAX_ENTRIES) refuse("the folder holds more entries than a ZIP without Zip64 can");
  return entries;
}

// The fields local and central headers share, from "version needed" to the extra length.
void append_common_fields(Bytes& zip, const PackedEntry& e) {
  // Encryption needs version 2.0, as deflate and folders do.
  bool plain_stored =
      e.method == METHOD_STORED && e.name.back() != '/' && !(e.flags & FLAG_ENCRYPTED);
  append16(zip, e.method == METHOD_AES ? VERSION_AES : plain_stored ? VERSION_STORED : VERSION_DEFLATED);
  append16(zip, e.flags);  // encryption and UTF-8, or none; never a data descriptor
  append16(zip, e.method);
  append16(zip, e.dos_time);
  append16(zip, e.dos_date);
  append32(zip, e.crc);
  append32(zip, e.compressed_size);
  append32(zip, e.uncompressed_size);
  append16(zip, uint16_t(e.name.size()));
  append16(zip, uint16_t(e.extra.size()));
}

void append_name(Bytes& zip, const PackedEntry& e) {
  zip.insert(zip.end(), e.name.begin(), e.name.end());
  zip.insert(zip.end(), e.extra.begin(), e.extra.end());
}

}  // namespace

Bytes pack_folder(const std::string& folder, const std::string& password, Cipher cipher) {
  std::vector<PackedEntry> entries = collect_entries(folder, password, cipher);
  Bytes zip;
  for (PackedEntry& e : entries) {
    if (zip.size() >= 0xFFFFFFFFull) refuse("the archive would be 4 GiB or larger");
    e.local_offset = uint32_t(zip.size());
    append32(zip, SIG_LOCAL);
    append_common_fields(zip, e);
    append_name(zip, e);
    zip.insert(zip.end(), e.data.begin(), e.data.end());
    Bytes().swap(e.data);
  }
  uint64_t central_offset = zip.size();
  for (const PackedEntry& e : entries) {
    append32(zip, SIG_CENTRAL);
    append16(zip, VERSION_DEFLATED);  // made by: MS-DOS, 2.0
    append_common_fields(zip, e);
    append16(zip, 0);  // comment length
    append16(zip, 0);  // disk number
    append16(zip, 0);  // internal attributes
    append32(zip, e.name.back() == '/' ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE);
    append32(zip, e.local_offset);
    append_name(zip, e);
  }
  uint64_t central_size = zip.size() - central_offset;
  if (zip.size() + END_RECORD_SIZE >= 0x100000000ull) refuse("the archive would be 4 GiB or larger");
  append32(zip, SIG_END);
  append16(zip, 0);
  append16(zip, 0);
  append16(zip, uint16_t(entries.size()));
  append16(zip, uint16_t(entries.size()));
  append32(zip, uint32_t(central_size));
  append32(zip, uint32_t(central_offset));
  append16(zip, 0);  // comment length
  return zip;
}
