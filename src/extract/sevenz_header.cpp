// The 7z header, parsed from memory: streams info (pack streams, folders, substreams) and
// files info (names, empty streams and files, times, attributes). Every count is bounded
// by the header's own size before anything is allocated for it, every size is checked
// against the archive's length or its folder's, and any byte that does not fit the format
// ends the run with the damaged-archive text.
#include "base/bytes.h"
#include "base/sevenz_ids.h"
#include "extract/sevenz_state.h"
#include "extract/zip_fields.h"

namespace {

enum {
  // Attributes the stub never makes: a link (reparse point) or a device.
  ATTRIBUTE_REPARSE_OR_DEVICE = 0x440,
  ATTRIBUTE_UNIX_EXTENSION = 0x8000,  // the high 16 bits are a Unix mode
  UNIX_TYPE_MASK = 0170000,
  UNIX_REGULAR = 0100000,
  UNIX_FOLDER = 0040000,
};

uint32_t header_size() { return uint32_t(sz.header_end - sz.header); }

void expect(uint8_t id) {
  if (sz_byte() != id) fail_damaged();
}

const uint8_t* take(uint64_t n) {
  if (n > uint64_t(sz.header_end - sz.p)) fail_damaged();
  const uint8_t* at = sz.p;
  sz.p += n;
  return at;
}

// A vector of n bits, most significant first.
const uint8_t* take_bits(uint32_t n) { return take((uint64_t(n) + 7) / 8); }

bool bit(const uint8_t* bits, uint32_t i) { return !bits || (bits[i >> 3] & (0x80 >> (i & 7))); }

// "AllAreDefined" and, when 0, the bits; null when all are.
const uint8_t* take_defined(uint32_t n) { return sz_byte() ? nullptr : take_bits(n); }

// Digests of n streams: whether each is defined and its CRC.
void take_digests(uint32_t n, SzDigest* digest) {
  const uint8_t* bits = take_defined(n);
  for (uint32_t i = 0; i < n; ++i) {
    digest[i].defined = bit(bits, i);
    if (digest[i].defined) digest[i].crc = get32(take(4));
  }
}

SzDigest* alloc_digests(uint32_t n) { return static_cast<SzDigest*>(sz_alloc(n, sizeof(SzDigest))); }

void pack_info() {
  uint64_t pos = sz_number();
  sz.num_pack = sz_count(header_size());
  sz.pack_pos = static_cast<uint64_t*>(sz_alloc(sz.num_pack, 8));
  sz.pack_size = static_cast<uint64_t*>(sz_alloc(sz.num_pack, 8));
  if (pos > sz.length) fail_damaged();
  pos += SZ_SIGNATURE_HEADER;
  uint8_t id = sz_byte();
  if (id == ID_SIZE) {
    for (uint32_t i = 0; i < sz.num_pack; ++i) {
      uint64_t size = sz_number();
      // Every pack stream lies inside the archive: checked one by one, no sum overflows.
      if (size > sz.length || pos > sz.length - size) fail_damaged();
      sz.pack_pos[i] = pos;
      sz.pack_size[i] = size;
      pos += size;
    }
    id = sz_byte();
  }
  if (id == ID_CRC) {
    take_digests(sz.num_pack, alloc_digests(sz.num_pack));
    id = sz_byte();
  }
  if (id != ID_END) fail_damaged();
}

void unpack_info() {
  expect(ID_FOLDER);
  sz.num_folders = sz_count(header_size());
  sz.folders = static_cast<SzFolder*>(sz_alloc(sz.num_folders, sizeof(SzFolder)));
  sz.folder_digest = alloc_digests(sz.num_folders);
  if (sz_byte() != 0) fail_damaged();  // folders kept in another stream
  uint32_t packs = 0, coders = 0;
  for (uint32_t i = 0; i < sz.num_folders; ++i) {
    SzFolder& folder = sz.folders[i];
    SzPlan plan;
    folder.record = sz.p;
    sz_read_plan(sz.p, &plan);
    folder.first_pack = packs;
    folder.first_size = coders;
    folder.out_coder = plan.out_coder;
    packs += plan.num_packed;
    coders += plan.num_coders;
    if (packs > sz.num_pack) fail_damaged();
  }
  expect(ID_UNPACK_SIZE);
  sz.unpack_sizes = static_cast<uint64_t*>(sz_alloc(coders, 8));
  for (uint32_t i = 0; i < coders; ++i) sz.unpack_sizes[i] = sz_number();
  uint8_t id = sz_byte();
  if (id == ID_CRC) {
    take_digests(sz.num_folders, sz.folder_digest);
    id = sz_byte();
  }
  if (id != ID_END) fail_damaged();
}

// The substreams: how many files each folder holds, their sizes (the last one is what the
// others leave of the folder's) and their CRCs (a folder of one file may lend its own).
void substreams_info(bool present) {
  uint8_t id = present ? sz_byte() : ID_END;
  uint64_t total = 0;
  for (uint32_t i = 0; i < sz.num_folders; ++i) sz.folders[i].streams = 1;
  if (id == ID_NUM_UNPACK_STREAMS) {
    for (uint32_t i = 0; i < sz.num_folders; ++i)
      total += sz.folders[i].streams = sz_count(header_size());
    id = sz_byte();
  } else {
    total = sz.num_folders;
  }
  if (total > header_size() + uint64_t(sz.num_folders)) fail_damaged();
  sz.num_sub = uint32_t(total);
  sz.sub_size = static_cast<uint64_t*>(sz_alloc(total, 8));
  sz.sub_digest = alloc_digests(uint32_t(total));
  uint32_t k = 0, unknown = 0;
  for (uint32_t i = 0; i < sz.num_folders; ++i) {
    SzFolder& folder = sz.folders[i];
    uint64_t left = sz_folder_size(i);
    for (uint32_t j = 0; j + 1 < folder.streams; ++j) {
      if (id != ID_SIZE) fail_damaged();
      uint64_t size = sz_number();
      if (size > left) fail_damaged();
      left -= size;
      sz.sub_size[k++] = size;
    }
    if (folder.streams) sz.sub_size[k++] = left;
    if (folder.streams == 1 && sz.folder_digest[i].defined) {
      sz.sub_digest[k - 1] = sz.folder_digest[i];
    } else {
      unknown += folder.streams;
    }
  }
  if (id == ID_SIZE) id = sz_byte();
  if (id == ID_CRC) {
    // The substreams without a digest yet, in order: a defined one was lent by its folder.
    const uint8_t* bits = take_defined(unknown);
    uint32_t u = 0;
    for (k = 0; k < total; ++k) {
      SzDigest& digest = sz.sub_digest[k];
      if (digest.defined) continue;
      digest.defined = bit(bits, u++);
      if (digest.defined) digest.crc = get32(take(4));
    }
    id = sz_byte();
  }
  if (id != ID_END) fail_damaged();
}

// Names: NUL-terminated UTF-16LE, one per file, filling the property exactly.
void take_names(const uint8_t* end) {
  if (sz_byte() != 0) fail_damaged();  // kept in another stream
  for (uint32_t i = 0; i < sz.num_files; ++i) {
    sz.files[i].name = sz.p;
    do {
      if (end - sz.p < 2) fail_damaged();
      sz.p += 2;
    } while (sz.p[-2] | sz.p[-1]);
  }
}

// Times and attributes: the defined ones, 8 or 4 bytes each.
void take_values(uint32_t size, bool times) {
  const uint8_t* bits = take_defined(sz.num_files);
  if (sz_byte() != 0) fail_damaged();
  for (uint32_t i = 0; i < sz.num_files; ++i) {
    if (!bit(bits, i)) continue;
    SzFile& file = sz.files[i];
    if (times) {
      file.mtime = get64(take(size));
      file.flags |= SZF_TIME;
    } else {
      file.attributes = get32(take(size));
    }
  }
}

// A link, a device or another special file is never made: such an archive is broken.
void check_attributes(uint32_t attributes) {
  uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
  if ((attributes & ATTRIBUTE_REPARSE_OR_DEVICE) ||
      ((attributes & ATTRIBUTE_UNIX_EXTENSION) && type != 0 && type != UNIX_REGULAR &&
       type != UNIX_FOLDER))
    fail_damaged();
}

void files_info() {
  // Each file takes two bytes of name at least.
  sz.num_files = sz_count(header_size() / 2);
  sz.files = static_cast<SzFile*>(sz_alloc(sz.num_files, sizeof(SzFile)));
  const uint8_t *empty_stream = nullptr, *empty_file = nullptr;
  uint32_t num_empty = 0;
  bool named = sz.num_files == 0;
  for (;;) {
    uint8_t type = sz_byte();
    if (type == ID_END) break;
    uint64_t size = sz_number();
    const uint8_t* start = take(size);
    const uint8_t* end = start + size;
    sz.p = start;
    if (type == ID_EMPTY_STREAM) {
      empty_stream = take_bits(sz.num_files);
      num_empty = 0;
      for (uint32_t i = 0; i < sz.num_files; ++i) num_empty += bit(empty_stream, i);
    } else if (type == ID_EMPTY_FILE && empty_stream) {
      empty_file = take_bits(num_empty);
    } else if (type == ID_NAME) {
      take_names(end);
      named = true;
    } else if (type == ID_MTIME) {
      take_values(8, true);
    } else if (type == ID_ATTRIBUTES) {
      take_values(4, false);
    }
    if (sz.p > end) fail_damaged();
    sz.p = end;
  }
  if (!named) fail_damaged();
  uint32_t empty = 0, sub = 0;
  for (uint32_t i = 0; i < sz.num_files; ++i) {
    SzFile& file = sz.files[i];
    check_attributes(file.attributes);
    if (empty_stream && bit(empty_stream, i)) {
      if (!empty_file || !bit(empty_file, empty)) file.flags |= SZF_DIR;
      ++empty;
      continue;
    }
    if (sub >= sz.num_sub) fail_damaged();
    file.flags |= SZF_STREAM;
    file.size = sz.sub_size[sub];
    file.crc = sz.sub_digest[sub].crc;
    if (sz.sub_digest[sub].defined) file.flags |= SZF_CRC;
    ++sub;
  }
  if (sub != sz.num_sub) fail_damaged();
}

}  // namespace

uint8_t sz_byte() { return *take(1); }

// 7z's numbers: the first byte's leading 1 bits say how many bytes follow, little-endian,
// its remaining bits are the value's highest.
uint64_t sz_number() {
  uint8_t first = sz_byte();
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t mask = uint8_t(0x80 >> i);
    if (!(first & mask)) return value | uint64_t(first & (mask - 1)) << (8 * i);
    value |= uint64_t(sz_byte()) << (8 * i);
  }
  return value;
}

uint32_t sz_count(uint64_t limit) {
  uint64_t n = sz_number();
  if (n > limit) fail_damaged();
  return uint32_t(n);
}

void sz_streams_info() {
  uint8_t id = sz_byte();
  if (id == ID_PACK_INFO) {
    pack_info();
    id = sz_byte();
  }
  if (id == ID_UNPACK_INFO) {
    unpack_info();
    id = sz_byte();
  }
  substreams_info(id == ID_SUBSTREAMS);
  if (id == ID_SUBSTREAMS) id = sz_byte();
  if (id != ID_END) fail_damaged();
}

void sz_header() {
  expect(ID_HEADER);
  uint8_t id = sz_byte();
  if (id == ID_ARCHIVE_PROPERTIES) {
    while (sz_byte() != 0) take(sz_number());
    id = sz_byte();
  }
  if (id == ID_MAIN_STREAMS) {
    sz_streams_info();
    id = sz_byte();
  } else {
    substreams_info(false);
  }
  if (id == ID_FILES) {
    files_info();
    id = sz_byte();
  } else if (sz.num_sub) {
    fail_damaged();
  }
  if (id != ID_END) fail_damaged();
}
