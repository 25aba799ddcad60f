// The 7z reader's model of one archive, as its header describes it, and what its parts
// (header parsing, folder plans, the file output) share. Every table lives in memory
// allocated by sz_alloc for one run; the names and coder properties stay in the header
// buffer and are pointed at.
#pragma once

#include "codecs/bcj2.h"
#include "codecs/bcj_x86.h"
#include "codecs/delta.h"
#include "codecs/sevenz_aes.h"
#include "platform/platform.h"

enum {
  SZ_MAX_CODERS = 8,            // the largest folder decoded here: BCJ2, three decoders and
                                // a decryption on each of its four pack streams
  SZ_MAX_IN = 12,               // their input streams
  SZ_FORMAT_MAX_CODERS = 64,    // 7-Zip's limit on coders (and streams) in a folder
  SZ_PACKED = 0x80,             // in_source: a pack stream (its number in the low bits)
  SZ_BLOCKS = 24,               // allocations of one run
  SZ_SIGNATURE_HEADER = 32,
  // What a header or a folder decoded into memory may take, and the packed bytes read for
  // it: far beyond any real header, and a bound on what a lying one costs.
  SZ_MEMORY_LIMIT = 0x10000000,     // the archive's first bytes; pack positions count from there
};

// Method IDs, the ID bytes read big-endian (7zFormat.txt, Methods.txt).
enum : uint32_t {
  SZ_COPY = 0x00,
  SZ_DELTA = 0x03,
  SZ_BCJ_NEW = 0x04,
  SZ_LZMA2 = 0x21,
  SZ_LZMA = 0x030101,
  SZ_BCJ2 = 0x0303011B,
  SZ_BCJ = 0x03030103,
  SZ_DEFLATE = 0x040108,
  SZ_AES = 0x06F10701,
  SZ_UNKNOWN = 0xFFFFFFFF,      // an ID longer than 4 bytes
};

struct SzCoder {
  uint32_t method;        // SZ_*
  const uint8_t* props;   // its properties, in the header buffer
  uint32_t props_size;
  uint8_t num_in;         // its input streams (BCJ2: 4); one output each
  uint8_t first_in;       // the folder's number of its first input
};

// One folder's coders and how their streams connect, checked: every input bound once or
// packed, every output but the folder's bound once, no cycle.
struct SzPlan {
  SzCoder coders[SZ_MAX_CODERS];
  uint8_t num_coders;
  uint8_t num_in;
  uint8_t num_packed;
  uint8_t in_source[SZ_MAX_IN];  // per input: the coder feeding it, or SZ_PACKED | pack number
  uint8_t out_coder;             // the coder whose output is the folder's
  bool too_big;                  // more coders or streams than the stub decodes: unsupported
};

// A stream's CRC-32, if defined.
struct SzDigest {
  uint32_t crc;
  bool defined;
};

struct SzFolder {
  const uint8_t* record;  // its coders' record in the header, read again to decode it
  uint32_t first_pack;    // its first pack stream
  uint32_t first_size;    // its coders' unpack sizes start here in unpack_sizes
  uint32_t streams;       // files with data in it
  uint8_t out_coder;      // the coder whose output is the folder's
};

enum SzFileFlags : uint8_t {
  SZF_STREAM = 1,  // has data (in the next substream)
  SZF_DIR = 2,     // no data, and not an empty file: a folder
  SZF_CRC = 4,
  SZF_TIME = 8,
};

struct SzFile {
  uint64_t size;
  uint64_t mtime;         // FILETIME, UTC
  uint32_t crc;
  uint32_t attributes;    // 0 when not given
  const uint8_t* name;    // UTF-16LE, NUL-terminated, in the header buffer
  uint8_t flags;          // SzFileFlags
};

struct SzArchive {
  uint64_t length;              // bytes of the archive from its signature header on
  uint8_t* header;              // the header (decoded), header_end its end
  const uint8_t* header_end;
  const uint8_t* p;             // parse cursor in the header
  uint64_t* pack_pos;           // pack streams: offsets from the archive's start, sizes
  uint64_t* pack_size;
  uint32_t num_pack;
  SzFolder* folders;
  SzDigest* folder_digest;      // each folder's output
  uint32_t num_folders;
  uint64_t* unpack_sizes;       // every coder's output size, folder by folder
  uint64_t* sub_size;           // substreams (files with data), in order: sizes and CRCs
  SzDigest* sub_digest;
  uint32_t num_sub;
  SzFile* files;
  uint32_t num_files;
  // The output of the folder being decoded.
  uint32_t next_file;           // the next file to open
  uint32_t next_sub;            // the next substream
  uint32_t streams_left;        // files with data of this folder not opened yet
  bool file_open;               // a file with data takes the output
  uint32_t file_crc;            // ... its expected CRC, if file_crc_defined
  bool file_crc_defined;
  uint64_t file_left;           // ... its bytes still to come
  // The filter on the folder's decoder output (SZ_BCJ, SZ_DELTA, SZ_BCJ2; SZ_COPY: none)
  // and its state; BCJ2 writes into bcj2_out, its other inputs lie in memory.
  uint32_t filter;
  BcjX86State bcj;
  DeltaState delta;
  Bcj2State bcj2;
  uint8_t* bcj2_out;
  // 7zAES on the pack stream being read: the reader decrypts what it reads, and hands out
  // no more than aes_left bytes (the rest of the last block is padding).
  bool aes_active;
  SevenZipAes aes;
  uint64_t aes_left;
  void* blocks[SZ_BLOCKS];      // what sz_alloc gave this run
  uint32_t num_blocks;
};

extern SzArchive sz;

// Zeroed memory for `count` items of `size` bytes, freed by release_7z; too much for the
// machine ends the run with the out-of-memory text.
void* sz_alloc(uint64_t count, uint32_t size);
// The header's parts (sevenz_header.cpp): the cursor is sz.p.
uint8_t sz_byte();
uint64_t sz_number();
uint32_t sz_count(uint64_t limit);
void sz_streams_info();
void sz_header();
// Folders (sevenz_folder.cpp).
void sz_read_plan(const uint8_t* record, SzPlan* plan);
void sz_check_supported(uint32_t folder);
uint64_t sz_folder_size(uint32_t folder);
uint8_t* sz_decode_to_memory(uint32_t folder);
void sz_decode_folder(uint32_t folder);
// The files (sevenz_output.cpp): opens the files up to the next one with data (those
// without, folders and empty files, are made on the way); at the end of a folder.
void sz_open_next();
// Frees every block of this run but `kept`, which stays the run's.
void sz_keep_only(void* kept);
// Frees the blocks given after the first `mark` (a folder's, once it is done).
void sz_free_from(uint32_t mark);
// Decrypts the `n` bytes the reader just read when the pack stream is encrypted; answers
// how many of them are data.
uint32_t sz_decrypt(uint8_t* data, uint32_t n);
// Reads `n` bytes at `offset` of the archive into dest through the input reader.
void sz_load(uint64_t offset, uint64_t n, uint8_t* dest);
