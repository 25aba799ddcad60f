// The records of a 7z archive, as 7zFormat.txt lays them out: the signature header at the
// start, the header at the end (its property IDs, numbers in 7z's variable-length form,
// bit vectors with the first item in the high bit), and the header's own encoded form,
// LZMA-compressed as 7-Zip writes it. Blocks (7z's "folders") here are chains of simple
// coders in the order 7-Zip lists them: coder 0 reads the block's packed stream, each
// coder reads what the one before gives, the last one gives the files' bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "make_sfx/bytes.h"

const size_t SEVENZ_SIGNATURE_SIZE = 32;  // the signature header: 6 + 2 + 4 + 8 + 8 + 4 bytes

enum : uint32_t {
  ATTRIBUTE_DIRECTORY = 0x10,  // Windows file attributes
  ATTRIBUTE_ARCHIVE = 0x20,
};

struct SevenCoder {
  Bytes id;          // the method ID (Methods.txt)
  Bytes properties;
};

struct SevenBlock {
  std::vector<SevenCoder> coders;    // coders[0] reads the packed stream
  std::vector<uint64_t> out_sizes;   // per coder, the bytes it gives
  uint64_t pack_size;                // the packed stream's bytes
  std::vector<uint64_t> file_sizes;  // the files it holds, in order (none empty)
  std::vector<uint32_t> file_crcs;
};

struct SevenItem {
  std::string name;     // UTF-8, '/' between parts, no trailing '/'
  bool folder;
  bool empty;           // no data (a folder or an empty file); else the next file of the blocks
  uint64_t filetime;    // 100 ns steps since 1601, UTC
  uint32_t attributes;
};

// The plain header: the blocks (their packed streams follow the signature header in this
// order) and the items, the empty ones anywhere, the others in the blocks' file order.
Bytes seven_header(const std::vector<SevenBlock>& blocks, const std::vector<SevenItem>& items);

// The encoded header that points at `block`, a packed header `pack_at` bytes after the
// signature header, whose unpacked bytes have CRC `crc`.
Bytes seven_encoded_header(const SevenBlock& block, uint64_t pack_at, uint32_t crc);

// The signature header for a next header of `size` bytes and CRC `crc`, `offset` bytes
// after the signature header.
Bytes seven_signature(uint64_t offset, uint64_t size, uint32_t crc);

// Seconds since 1970 as a FILETIME.
uint64_t filetime_of(int64_t unix_seconds);

// UTF-8 (strict) as UTF-16LE, without a terminating 0.
void put_utf16_text(Bytes& out, const std::string& text);

// 7z's number form: the first byte's high bits say how many bytes follow.
void put_number(Bytes& out, uint64_t value);
