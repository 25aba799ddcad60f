/*
 * Reads and edits the PE headers of a stub held in memory as Bytes. read_pe_layout checks the DOS,
 * PE and optional headers and answers a PeLayout of offsets; every other function here takes that
 * layout to reach section headers, data directories and header fields, so it is read first. The
 * section and directory helpers read or write single fields, update_image_sizes refreshes the
 * header sizes after sections have changed, and the checksum functions sum the file's 16-bit words
 * with the CheckSum field counted as zero.
 */
#include "make_sfx/pe_image.h"

#include <algorithm>

#include "make_sfx/failure.h"

namespace {

// Offsets inside the optional header, the same in PE32 and PE32+ up to the checksum.
enum {
  OPT_SIZE_OF_INITIALIZED_DATA = 8,
  OPT_ENTRY_POINT = 16,
  OPT_SECTION_ALIGNMENT = 32,
  OPT_FILE_ALIGNMENT = 36,
  OPT_SIZE_OF_IMAGE = 56,
  OPT_CHECKSUM = 64,
  PE32_DATA_DIRECTORIES = 96,
  PE32_PLUS_DATA_DIRECTORIES = 112,  // the stack and heap sizes are 8 bytes each
};

// Offsets inside a section header.
enum {
  SEC_VIRTUAL_SIZE = 8,
  SEC_VIRTUAL_ADDRESS = 12,
  SEC_RAW_SIZE = 16,
  SEC_RAW_OFFSET = 20,
};

const uint16_t MZ = 0x5A4D;
const uint64_t DOS_HEADER_SIZE = 64;
const uint64_t E_LFANEW_AT = 60;

// Headers follow each other every SECTION_HEADER_SIZE (40) bytes: header 2 starts at section_table
// + 80.
uint64_t section_at(const PeLayout& pe, unsigned i) { return pe.section_table + uint64_t(i) * SECTION_HEADER_SIZE; }

// v & (v - 1) clears the lowest set bit, so only a single set bit leaves zero: 512 & 511 is 0,
// while 768 & 767 is 512.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

PeLayout read_pe_layout(const Bytes& image) {
  PeLayout pe;
  if (!has_bytes(image, 0, DOS_HEADER_SIZE) || get16(image, 0) != MZ)
    refuse("the stub is not a Windows executable (no MZ header)");
  pe.e_lfanew = get32(image, E_LFANEW_AT);
  // The optional header follows the 4-byte signature and the 20-byte COFF header: e_lfanew 0x80
  // puts it at 0x98.
  pe.optional_header = uint64_t(pe.e_lfanew) + 4 + COFF_HEADER_SIZE;
  // The check covers the signature, the COFF header and the 2-byte magic read next.
  if (!has_bytes(image, pe.e_lfanew, 4 + COFF_HEADER_SIZE + 2) || get32(image, pe.e_lfanew) != PE_SIGNATURE)
    refuse("the stub is not a PE image (no PE header)");
  uint16_t magic = get16(image, pe.optional_header);
  pe.pe32_plus = magic == PE32_PLUS_MAGIC;
  uint32_t optional_size = pe.pe32_plus ? PE32_PLUS_OPTIONAL_HEADER_SIZE : PE32_OPTIONAL_HEADER_SIZE;
  // SizeOfOptionalHeader (signature 4 + COFF offset 16) must equal the standard size for the
  // magic, because the section table is taken to begin right behind that size.
  if ((magic != PE32_MAGIC && !pe.pe32_plus) || get16(image, pe.e_lfanew + 20) != optional_size ||
      !has_bytes(image, pe.optional_header, optional_size))
    refuse("the stub is not a PE32 or PE32+ image with the standard optional header");
  // NumberOfSections, behind the 4-byte signature and the 2-byte Machine field.
  pe.section_count = get16(image, pe.e_lfanew + 6);
  pe.section_table = pe.optional_header + optional_size;
  pe.data_directories = pe.optional_header + (pe.pe32_plus ? PE32_PLUS_DATA_DIRECTORIES : PE32_DATA_DIRECTORIES);
  pe.entry_point = get32(image, pe.optional_header + OPT_ENTRY_POINT);
  pe.section_alignment = get32(image, pe.optional_header + OPT_SECTION_ALIGNMENT);
  pe.file_alignment = get32(image, pe.optional_header + OPT_FILE_ALIGNMENT);
  if (!is_power_of_two(pe.file_alignment) || !is_power_of_two(pe.section_alignment))
    refuse("the stub's PE header has invalid alignments");
  if (pe.section_count == 0 || !has_bytes(image, pe.section_table, uint64_t(pe.section_count) * SECTION_HEADER_SIZE))
    refuse("the stub's section table is missing or truncated");
  // Each data directory is 8 bytes, address then size; either one nonzero means a signature is
  // attached.
  uint64_t security = pe.data_directories + SECURITY_DIRECTORY * 8;
  if (get32(image, security) != 0 || get32(image, security + 4) != 0)
    refuse("the stub is signed; sign the finished self-extractor instead");
  return pe;
}

uint64_t next_raw_offset(const Bytes& image, const PeLayout& pe) {
  // Starting from the file's length keeps any bytes behind the last section: sections ending at
  // 0x5200 in a 0x5300-byte file with alignment 0x200 give 0x5400.
  uint64_t end = image.size();
  for (unsigned i = 0; i < pe.section_count; ++i) {
    uint64_t s = section_at(pe, i);
    end = std::max<uint64_t>(end, uint64_t(get32(image, s + SEC_RAW_OFFSET)) + get32(image, s + SEC_RAW_SIZE));
  }
  return align_up(end, pe.file_alignment);
}

bool in_mapped_section(const Bytes& image, const PeLayout& pe, uint64_t offset, uint64_t length) {
  for (unsigned i = 0; i < pe.section_count; ++i) {
    uint64_t s = section_at(pe, i);
    uint64_t raw = get32(image, s + SEC_RAW_OFFSET);
    // Only the part of the raw data within the virtual size is mapped; raw bytes past it are not
    // loaded.
    uint64_t mapped = std::min(get32(image, s + SEC_RAW_SIZE), get32(image, s + SEC_VIRTUAL_SIZE));
    // The whole span [offset, offset + length) must fit inside one section's mapped part.
    if (offset >= raw && offset + length <= raw + mapped) return true;
  }
  return false;
}

SectionHeader read_section(const Bytes& image, const PeLayout& pe, unsigned i) {
  uint64_t s = section_at(pe, i);
  // Fields follow SectionHeader's order: at, virtual_size, virtual_address, raw_size, raw_offset.
  return SectionHeader{s, get32(image, s + SEC_VIRTUAL_SIZE), get32(image, s + SEC_VIRTUAL_ADDRESS),
                       get32(image, s + SEC_RAW_SIZE), get32(image, s + SEC_RAW_OFFSET)};
}

void write_section(Bytes& image, const SectionHeader& s) {
  put32(image, s.at + SEC_VIRTUAL_SIZE, s.virtual_size);
  put32(image, s.at + SEC_VIRTUAL_ADDRESS, s.virtual_address);
  put32(image, s.at + SEC_RAW_SIZE, s.raw_size);
  put32(image, s.at + SEC_RAW_OFFSET, s.raw_offset);
}

uint32_t directory_rva(const Bytes& image, const PeLayout& pe, unsigned index) {
  return get32(image, pe.data_directories + uint64_t(index) * 8);
}

uint32_t directory_size(const Bytes& image, const PeLayout& pe, unsigned index) {
  return get32(image, pe.data_directories + uint64_t(index) * 8 + 4);
}

void set_directory(Bytes& image, const PeLayout& pe, unsigned index, uint32_t rva, uint32_t size) {
  put32(image, pe.data_directories + uint64_t(index) * 8, rva);
  put32(image, pe.data_directories + uint64_t(index) * 8 + 4, size);
}

void update_image_sizes(Bytes& image, const PeLayout& pe, int64_t raw_growth) {
  uint64_t end = 0;
  for (unsigned i = 0; i < pe.section_count; ++i) {
    SectionHeader s = read_section(image, pe, i);
    // A section spans the larger of its virtual and raw sizes from its address.
    end = std::max<uint64_t>(end, uint64_t(s.virtual_address) + std::max(s.virtual_size, s.raw_size));
  }
  // The highest end is rounded to the section alignment: 0x7A10 with 0x1000 gives 0x8000.
  put32(image, pe.optional_header + OPT_SIZE_OF_IMAGE, uint32_t(align_up(end, pe.section_alignment)));
  uint64_t initialized = pe.optional_header + OPT_SIZE_OF_INITIALIZED_DATA;
  // raw_growth may be negative; the sum is taken in 64 bits and stored as 32.
  put32(image, initialized, uint32_t(int64_t(get32(image, initialized)) + raw_growth));
}

uint64_t checksum_field_offset(const PeLayout& pe) { return pe.optional_header + OPT_CHECKSUM; }

uint32_t pe_checksum(const Bytes& image, const PeLayout& pe) {
  return pe_checksum_with(image, pe, 0, image.size());
}

uint32_t pe_checksum_with(const Bytes& image, const PeLayout& pe, uint64_t more_words,
                          uint64_t file_size) {
  uint64_t skip = checksum_field_offset(pe);
  uint64_t sum = 0;
  for (uint64_t at = 0; at < image.size(); at += 2) {
    // Both 16-bit halves of the CheckSum field are passed over, so it counts as zero whatever it
    // holds.
    if (at == skip || at == skip + 2) continue;
    uint32_t word = image[at];
    // A lone last byte of an odd-length image counts as a word with a zero high byte.
    if (at + 1 < image.size()) word |= uint32_t(image[at + 1]) << 8;
    sum += word;
    // Folding the carry after every word keeps the sum within 17 bits.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // Folding once per word or once at the end gives the same sum (a ones'-complement sum).
  sum += more_words;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The file length is added to the folded 16-bit sum unfolded: sum 0x1234 and length 0x20000 give
  // 0x21234.
  return uint32_t(sum + file_size);
}
