// The few parts of a PE32 or PE32+ image the builder reads and edits: the optional header
// fields the stub and the loader check, and the section table, read to find where the
// image's file data ends. The two formats differ here only in the optional header's size
// and where its data directories begin.
#pragma once

#include <stdint.h>

#include "make_sfx/bytes.h"

enum : uint32_t {
  PE_SIGNATURE = 0x00004550,          // "PE\0\0"
  PE32_MAGIC = 0x10B,
  PE32_PLUS_MAGIC = 0x20B,
  COFF_HEADER_SIZE = 20,
  // The standard sizes, which the stub's CRC start (e_lfanew + 24 + size) assumes.
  PE32_OPTIONAL_HEADER_SIZE = 224,
  PE32_PLUS_OPTIONAL_HEADER_SIZE = 240,
  SECTION_HEADER_SIZE = 40,
  RESOURCE_DIRECTORY = 2,             // data directory of the resource tree
  SECURITY_DIRECTORY = 4,             // data directory of an Authenticode signature
  BASERELOC_DIRECTORY = 5,            // data directory of the base relocations
};

struct PeLayout {
  uint32_t e_lfanew;
  bool pe32_plus;             // a 64-bit image
  uint64_t data_directories;  // file offset of the optional header's data directories
  uint64_t optional_header;   // file offset of the optional header
  uint64_t section_table;     // file offset of the first section header, where the
                              // PE headers end (and the CRC begins with the flag)
  uint16_t section_count;
  uint32_t file_alignment;
  uint32_t section_alignment;
  uint32_t entry_point;       // AddressOfEntryPoint
};

// Refuses a stub that is not a plain, unsigned PE32 or PE32+ image.
PeLayout read_pe_layout(const Bytes& image);

// The first file offset past everything the stub holds (every section's raw data and any
// bytes behind it), on the file alignment: where the text block and the archive go.
uint64_t next_raw_offset(const Bytes& image, const PeLayout& pe);

// True when [offset, offset + length) lies in the raw data that some section maps.
bool in_mapped_section(const Bytes& image, const PeLayout& pe, uint64_t offset, uint64_t length);

// One section header's placement fields; `at` is the header's own file offset.
struct SectionHeader {
  uint64_t at;
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
};

SectionHeader read_section(const Bytes& image, const PeLayout& pe, unsigned i);
void write_section(Bytes& image, const SectionHeader& s);

// A data directory's RVA and size.
uint32_t directory_rva(const Bytes& image, const PeLayout& pe, unsigned index);
uint32_t directory_size(const Bytes& image, const PeLayout& pe, unsigned index);
void set_directory(Bytes& image, const PeLayout& pe, unsigned index, uint32_t rva, uint32_t size);

// SizeOfImage from the sections' spans, and SizeOfInitializedData moved by `raw_growth`.
void update_image_sizes(Bytes& image, const PeLayout& pe, int64_t raw_growth);

uint64_t checksum_field_offset(const PeLayout& pe);

// The image checksum as the loader and signing tools compute it (the field counts as 0).
uint32_t pe_checksum(const Bytes& image, const PeLayout& pe);
// The same for a file that is `image` followed by bytes written elsewhere, whose 16-bit
// words (counted at their offsets in the file) add up to `more_words`.
uint32_t pe_checksum_with(const Bytes& image, const PeLayout& pe, uint64_t more_words,
                          uint64_t file_size);
