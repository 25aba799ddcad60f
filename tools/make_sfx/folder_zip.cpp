#include "make_sfx/folder_zip.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "make_sfx/failure.h"
#include "make_sfx/folder_walk.h"
#include "make_sfx/input_limits.h"
#include "make_sfx/name_check.h"
#include "make_sfx/utf8.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_crypt.h"

namespace {

enum : uint16_t {
  VERSION_STORED = 10,   // 1.0: stored files
  VERSION_DEFLATED = 20, // 2.0: deflate, folders
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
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
  uint32_t local_offset;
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

// The check byte is the CRC's high byte: the entries have no data descriptors.
void encrypt_file(PackedEntry& e, const std::string& password) {
  e.data = encrypt_entry(e.data, password, uint8_t(e.crc >> 24));
  check_entry_size(e.name, e.data.size());  // encryption adds its 12-byte header
  e.compressed_size = uint32_t(e.data.size());
  e.flags |= FLAG_ENCRYPTED;
}

void pack_file(const std::string& path, PackedEntry& e) {
  Bytes content = read_whole_file(path);
  check_entry_size(e.name, content.size());  // the file may have grown since it was listed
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

// Every name and size is checked from the listing before the first file is read.
void check_listing(const std::vector<FolderItem>& items) {
  std::vector<std::string> names;
  uint64_t total = 0;
  for (const FolderItem& item : items) {
    // Linux names are UTF-8 by convention. The flag says so; without it the stub would
    // read the bytes in the ANSI code page.
    if (!is_utf8(item.name))
      refuse("the file name \"" + escaped_name(item.path) +
             "\" is not valid UTF-8 (\\xNN: a byte outside it); rename it");
    names.push_back(item.name);
  }
  check_names(names, NAMES_FROM_FOLDER);
  if (items.size() > MOST_ENTRIES)
    refuse("the folder holds " + std::to_string(items.size()) + " files and folders; a self-extractor "
           "holds at most " + std::to_string(MOST_ENTRIES));
  for (const FolderItem& item : items) {
    check_entry_size(item.name, item.size);
    total += item.size;
  }
  if (total > MOST_UNPACKED_BYTES)
    refuse("the folder's files add up to " + std::to_string(total) + " bytes; a self-extractor "
           "unpacks at most " + limit_text(MOST_UNPACKED_BYTES));
}

std::vector<PackedEntry> collect_entries(const std::string& root, const std::string& password,
                                         const std::vector<std::string>& leave_out) {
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
      pack_file(item.path, e);
      if (!password.empty()) encrypt_file(e, password);
    }
    set_dos_time(item.modified, e);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The fields local and central headers share, from "version needed" to the extra length.
void append_common_fields(Bytes& zip, const PackedEntry& e) {
  // Encryption needs version 2.0, as deflate and folders do.
  bool plain_stored =
      e.method == METHOD_STORED && e.name.back() != '/' && !(e.flags & FLAG_ENCRYPTED);
  append16(zip, plain_stored ? VERSION_STORED : VERSION_DEFLATED);
  append16(zip, e.flags);  // encryption and UTF-8, or none; never a data descriptor
  append16(zip, e.method);
  append16(zip, e.dos_time);
  append16(zip, e.dos_date);
  append32(zip, e.crc);
  append32(zip, e.compressed_size);
  append32(zip, e.uncompressed_size);
  append16(zip, uint16_t(e.name.size()));
  append16(zip, 0);  // extra field length
}

void append_name(Bytes& zip, const std::string& name) { zip.insert(zip.end(), name.begin(), name.end()); }

}  // namespace

Bytes pack_folder(const std::string& folder, const std::string& password,
                  const std::vector<std::string>& leave_out) {
  std::vector<PackedEntry> entries = collect_entries(folder, password, leave_out);
  Bytes zip;
  for (PackedEntry& e : entries) {
    if (zip.size() > MOST_ARCHIVE_BYTES) refuse("the archive would be 4 GiB or larger");
    e.local_offset = uint32_t(zip.size());
    append32(zip, SIG_LOCAL);
    append_common_fields(zip, e);
    append_name(zip, e.name);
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
    append_name(zip, e.name);
  }
  uint64_t central_size = zip.size() - central_offset;
  if (zip.size() + END_RECORD_SIZE > MOST_ARCHIVE_BYTES) refuse("the archive would be 4 GiB or larger");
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
