/*
 * Turns a PE resource section into a ResourceTree and a tree back into section bytes. Reading
 * starts at the root directory of the section the resource directory points to and walks the three
 * levels through a Reader that checks every offset and the depth. Writing first measures the
 * directories, names, data entries and data, places those four groups one after another in one
 * zeroed buffer, then fills them depth first. replace_resources puts the new bytes in place of the
 * old section, moves a following relocation section behind them and refreshes the header sizes.
 */
#include "make_sfx/pe_resources.h"

#include <algorithm>
#include <vector>

#include "make_sfx/failure.h"

namespace {

enum : uint32_t {
  DIRECTORY_HEADER_SIZE = 16,  // characteristics, time, versions, named and id counts
  DIRECTORY_ENTRY_SIZE = 8,    // name or id, then data or subdirectory offset
  DATA_ENTRY_SIZE = 16,        // rva, size, code page, reserved
  HIGH_BIT = 0x80000000u,
  DATA_ALIGNMENT = 8,
  LEVELS = 3,                  // type, name, language
};

// Only ASCII a to z is upper-cased; every other UTF-16 unit compares as it is.
uint16_t upper16(char16_t c) { return c >= u'a' && c <= u'z' ? uint16_t(c - 32) : uint16_t(c); }

// Windows finds named entries by a binary search over upper-cased names.
int compare_names(const std::u16string& a, const std::u16string& b) {
  // Units are compared case-blind up to the shorter length, then the shorter name sorts first:
  // "abc" equals "ABC", and "ICON" comes before "ICONS".
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (upper16(a[i]) != upper16(b[i])) return upper16(a[i]) < upper16(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Reading: every offset is checked against the section, so a damaged stub is refused
// rather than read past its end.
struct Reader {
  const Bytes& image;
  uint64_t base;      // file offset of the section's first byte
  uint32_t rva;       // its RVA
  uint32_t size;      // bytes of the section that are in the file
  uint32_t depth;

  // offset is tested before size - offset is taken, so the subtraction cannot wrap and offset +
  // length is never formed.
  uint64_t at(uint32_t offset, uint32_t length) const {
    if (offset > size || length > size - offset) refuse("the stub's resource section is damaged");
    return base + offset;
  }
};

ResourceKey read_key(const Reader& r, uint32_t field) {
  // With the high bit clear, the low 16 bits are a numeric id.
  if (!(field & HIGH_BIT)) return resource_id(uint16_t(field));
  uint32_t offset = field & ~HIGH_BIT;
  // With it set, the rest is the offset of a unit count followed by that many UTF-16 units: a
  // count of 4 means 8 bytes of text after the 2-byte count.
  uint16_t length = get16(r.image, r.at(offset, 2));
  uint64_t text = r.at(offset + 2, uint32_t(length) * 2);
  ResourceKey key{std::u16string(), 0};
  for (uint16_t i = 0; i < length; ++i) key.name.push_back(char16_t(get16(r.image, text + 2u * i)));
  return key;
}

ResourceData read_data(const Reader& r, uint32_t offset) {
  uint64_t entry = r.at(offset, DATA_ENTRY_SIZE);
  uint32_t data_rva = get32(r.image, entry), length = get32(r.image, entry + 4);
  // A data entry holds an RVA; subtracting the section's RVA gives its offset in the section,
  // which would wrap for a smaller RVA.
  if (data_rva < r.rva) refuse("the stub's resource section is damaged");
  uint64_t from = r.at(data_rva - r.rva, length);
  ResourceData data;
  // The bytes are copied, so the tree holds its own data apart from the image.
  data.bytes.assign(r.image.begin() + from, r.image.begin() + from + length);
  data.code_page = get32(r.image, entry + 8);
  return data;
}

template <typename Visit>
void read_directory(Reader& r, uint32_t offset, Visit visit) {
  // depth counts the directories open; a fourth level is refused, which also ends a directory that
  // points back at itself.
  if (++r.depth > LEVELS) refuse("the stub's resource section is damaged");
  uint64_t header = r.at(offset, DIRECTORY_HEADER_SIZE);
  // The named count is at +12 and the id count at +14; both kinds of entries follow the header
  // together.
  uint32_t count = uint32_t(get16(r.image, header + 12)) + get16(r.image, header + 14);
  // The count is at most 131070, so count * 8 stays within 32 bits.
  uint64_t entries = r.at(offset + DIRECTORY_HEADER_SIZE, count * DIRECTORY_ENTRY_SIZE);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t e = entries + uint64_t(i) * DIRECTORY_ENTRY_SIZE;
    visit(read_key(r, get32(r.image, e)), get32(r.image, e + 4));
  }
  --r.depth;
}

// At the type and name levels an entry must point to a subdirectory, marked by the high bit.
uint32_t subdirectory(uint32_t field) {
  if (!(field & HIGH_BIT)) refuse("the stub's resource section is damaged");
  return field & ~HIGH_BIT;
}

// Writing: directories first (root, then each level in order), then the names, the data
// entries and the data, each group's size known before anything is placed.
struct Layout {
  uint32_t directories = 0, names = 0, entries = 0, data = 0;
};

// Three children take 16 + 3 * 8 = 40 bytes.
uint32_t directory_bytes(size_t count) { return DIRECTORY_HEADER_SIZE + uint32_t(count) * DIRECTORY_ENTRY_SIZE; }

// A numeric key takes nothing in the names area; a 4-unit name takes 2 + 8 = 10 bytes.
uint32_t name_size(const ResourceKey& key) { return key.name.empty() ? 0 : 2 + 2 * uint32_t(key.name.size()); }

Layout measure(const ResourceTree& tree) {
  Layout l;
  l.directories = directory_bytes(tree.size());
  for (const auto& type : tree) {
    l.names += name_size(type.first);
    l.directories += directory_bytes(type.second.size());
    for (const auto& name : type.second) {
      l.names += name_size(name.first);
      l.directories += directory_bytes(name.second.size());
      for (const auto& language : name.second) {
        l.entries += DATA_ENTRY_SIZE;
        // Each resource's data is padded to 8 bytes so the next starts aligned: 13 bytes take 16.
        l.data += uint32_t(align_up(language.second.bytes.size(), DATA_ALIGNMENT));
      }
    }
  }
  return l;
}

struct Writer {
  Bytes out;
  uint32_t rva;
  uint32_t next_directory, next_name, next_entry, next_data;
};

// Only the two counts are written; the other header fields stay zero from the zeroed buffer.
void write_directory_header(Writer& w, uint32_t at, uint32_t named, uint32_t ids) {
  put16(w.out, at + 12, uint16_t(named));
  put16(w.out, at + 14, uint16_t(ids));
}

uint32_t write_name_field(Writer& w, const ResourceKey& key) {
  // A numeric key is stored as the id itself, high bit clear.
  if (key.name.empty()) return key.id;
  uint32_t at = w.next_name;
  put16(w.out, at, uint16_t(key.name.size()));
  for (size_t i = 0; i < key.name.size(); ++i) put16(w.out, at + 2 + 2 * i, uint16_t(key.name[i]));
  w.next_name += name_size(key);
  // The high bit marks the field as a name offset.
  return HIGH_BIT | at;
}

uint32_t write_data(Writer& w, const ResourceData& data) {
  uint32_t entry = w.next_entry;
  w.next_entry += DATA_ENTRY_SIZE;
  // The data entry holds the data's RVA, the section's RVA plus its offset in the section.
  put32(w.out, entry, w.rva + w.next_data);
  put32(w.out, entry + 4, uint32_t(data.bytes.size()));
  put32(w.out, entry + 8, data.code_page);
  std::copy(data.bytes.begin(), data.bytes.end(), w.out.begin() + w.next_data);
  w.next_data += uint32_t(align_up(data.bytes.size(), DATA_ALIGNMENT));
  return entry;
}

// Writes one directory whose children `write_child` places, answering its offset.
template <typename Map, typename WriteChild>
uint32_t write_directory(Writer& w, const Map& children, WriteChild write_child) {
  // The directory's whole block is reserved before any child is written, so directories placed by
  // write_child land behind it.
  uint32_t at = w.next_directory;
  w.next_directory += directory_bytes(children.size());
  uint32_t named = 0, index = 0;
  for (const auto& child : children) {
    // The map keeps names before ids, so the named entries come first, as the two counts in the
    // header require.
    if (!child.first.name.empty()) ++named;
    uint32_t e = at + DIRECTORY_HEADER_SIZE + index++ * DIRECTORY_ENTRY_SIZE;
    put32(w.out, e, write_name_field(w, child.first));
    put32(w.out, e + 4, write_child(child.second));
  }
  write_directory_header(w, at, named, uint32_t(children.size()) - named);
  return at;
}

}  // namespace

bool ResourceKey::operator<(const ResourceKey& other) const {
  // When exactly one key is named, the named one is the smaller.
  if (name.empty() != other.name.empty()) return !name.empty();  // names before ids
  if (!name.empty()) return compare_names(name, other.name) < 0;
  return id < other.id;
}

ResourceTree read_resources(const Bytes& image, const PeLayout& pe) {
  ResourceTree tree;
  uint32_t rva = directory_rva(image, pe, RESOURCE_DIRECTORY);
  // A stub with no resource directory gives an empty tree.
  if (rva == 0) return tree;
  for (unsigned i = 0; i < pe.section_count; ++i) {
    SectionHeader s = read_section(image, pe, i);
    // Only a section that begins exactly at the directory's RVA is taken; the root is at offset 0
    // in it.
    if (s.virtual_address != rva) continue;
    // The Reader sees only the bytes that are both in the file and within the virtual size.
    Reader r{image, s.raw_offset, rva, std::min(s.raw_size, s.virtual_size), 0};
    if (!has_bytes(image, s.raw_offset, r.size)) refuse("the stub's resource section is damaged");
    read_directory(r, 0, [&](const ResourceKey& type, uint32_t f1) {
      read_directory(r, subdirectory(f1), [&](const ResourceKey& name, uint32_t f2) {
        read_directory(r, subdirectory(f2), [&](const ResourceKey& language, uint32_t f3) {
          // At the language level an entry must point to a data entry, high bit clear.
          if (f3 & HIGH_BIT) refuse("the stub's resource section is damaged");
          // A named language key is stored under its id, 0; a repeated key overwrites the earlier
          // data.
          tree[type][name][language.id] = read_data(r, f3);
        });
      });
    });
    return tree;
  }
  refuse("the stub's resources do not start a section of their own");
}

Bytes write_resources(const ResourceTree& tree, uint32_t rva) {
  Layout l = measure(tree);
  Writer w;
  w.rva = rva;
  w.next_directory = 0;
  w.next_name = l.directories;
  // Data entries start on a 4-byte boundary behind directories and names: 0x68 + 0x0A = 0x72
  // rounds to 0x74.
  w.next_entry = uint32_t(align_up(l.directories + l.names, 4));
  // The data starts at the next multiple of 8 behind the entries.
  w.next_data = uint32_t(align_up(w.next_entry + l.entries, DATA_ALIGNMENT));
  // The buffer is sized exactly and zero-filled, so padding and unwritten header fields are zero.
  w.out.assign(w.next_data + l.data, 0);
  // Breadth first is not needed: each directory's size is fixed, so depth-first placement
  // still puts every directory before the names.
  write_directory(w, tree, [&](const ResourceNames& names) {
    // Each type entry points to its name directory, marked by the high bit.
    return HIGH_BIT | write_directory(w, names, [&](const ResourceLanguages& languages) {
             uint32_t at = w.next_directory;
             w.next_directory += directory_bytes(languages.size());
             uint32_t index = 0;
             for (const auto& language : languages) {
               uint32_t e = at + DIRECTORY_HEADER_SIZE + index++ * DIRECTORY_ENTRY_SIZE;
               // Languages are written as numeric entries, the language id as the field.
               put32(w.out, e, language.first);
               put32(w.out, e + 4, write_data(w, language.second));
             }
             write_directory_header(w, at, 0, uint32_t(languages.size()));
             return HIGH_BIT | at;
           });
  });
  return w.out;
}

void replace_resources(Bytes& image, const PeLayout& pe, const ResourceTree& tree) {
  uint32_t rva = directory_rva(image, pe, RESOURCE_DIRECTORY);
  uint32_t reloc_rva = directory_rva(image, pe, BASERELOC_DIRECTORY);
  std::vector<SectionHeader> sections;
  for (unsigned i = 0; i < pe.section_count; ++i) sections.push_back(read_section(image, pe, i));
  // Sorting by RVA makes "last" mean last in memory, whatever the table's order.
  std::sort(sections.begin(), sections.end(),
            [](const SectionHeader& a, const SectionHeader& b) { return a.virtual_address < b.virtual_address; });
  size_t r = 0;
  while (r < sections.size() && sections[r].virtual_address != rva) ++r;
  bool last = r + 1 == sections.size();
  // The relocations may only be the single section directly after the resources.
  bool reloc_next = r + 2 == sections.size() && sections[r + 1].virtual_address == reloc_rva;
  // rva is tested here, so a stub without resources is refused too.
  if (rva == 0 || r == sections.size() || !(last || reloc_next))
    refuse("the stub's resources are not its last section (or the last before its relocations)");
  SectionHeader rsrc = sections[r];
  // The file must end exactly at the resources' raw data, or the relocations' when they follow.
  uint64_t file_end = uint64_t(rsrc.raw_offset) + rsrc.raw_size;
  Bytes reloc_bytes;
  if (reloc_next) {
    SectionHeader& reloc = sections[r + 1];
    if (!has_bytes(image, reloc.raw_offset, reloc.raw_size)) refuse("the stub's relocations are damaged");
    reloc_bytes.assign(image.begin() + reloc.raw_offset, image.begin() + reloc.raw_offset + reloc.raw_size);
    file_end = uint64_t(reloc.raw_offset) + reloc.raw_size;
  }
  if (image.size() != file_end) refuse("the stub has data after its last section");

  Bytes content = write_resources(tree, rsrc.virtual_address);
  // old_raw counts both sections' raw bytes before the change, for the SizeOfInitializedData
  // difference.
  uint32_t old_raw = rsrc.raw_size + uint32_t(reloc_bytes.size());
  rsrc.virtual_size = uint32_t(content.size());
  // The virtual size is the exact length and the raw size is rounded to the file alignment: 0x1234
  // with 0x200 gives 0x1400.
  rsrc.raw_size = uint32_t(align_up(content.size(), pe.file_alignment));
  // Cutting at the section's start drops the old resources and relocations; the new content and
  // zero padding follow.
  image.resize(rsrc.raw_offset);
  image.insert(image.end(), content.begin(), content.end());
  image.resize(uint64_t(rsrc.raw_offset) + rsrc.raw_size, 0);
  write_section(image, rsrc);
  set_directory(image, pe, RESOURCE_DIRECTORY, rsrc.virtual_address, rsrc.virtual_size);
  if (reloc_next) {
    SectionHeader reloc = sections[r + 1];
    // The relocations are copied unchanged right behind the padded resources.
    reloc.raw_offset = uint32_t(image.size());
    // They move to the next section-aligned RVA past the resources: RVA 0x5000, size 0x1234,
    // alignment 0x1000 give 0x7000.
    reloc.virtual_address = uint32_t(align_up(uint64_t(rsrc.virtual_address) + rsrc.virtual_size, pe.section_alignment));
    image.insert(image.end(), reloc_bytes.begin(), reloc_bytes.end());
    write_section(image, reloc);
    // Only the relocation directory's RVA changes; its size is kept.
    set_directory(image, pe, BASERELOC_DIRECTORY, reloc.virtual_address,
                  directory_size(image, pe, BASERELOC_DIRECTORY));
  }
  // The growth is the new raw bytes minus the old ones, negative when the section shrank.
  update_image_sizes(image, pe, int64_t(rsrc.raw_size + reloc_bytes.size()) - int64_t(old_raw));
}
