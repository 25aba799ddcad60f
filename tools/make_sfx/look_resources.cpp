/*
 * Builds the stub's replacement icon and version resources. set_icon checks an .ico file's header,
 * its entry list and each image's range and signature. It copies every image into an RT_ICON
 * resource numbered from 1, then builds the group resource that names those images by id. Each
 * call to add_version_string checks one KEY=VALUE and adds it to a list; version_resource later
 * turns that list into a tree of Blocks that write_block serialises depth first. set_icon and
 * set_version each erase every resource of the type they replace before writing the new one.
 */
#include "make_sfx/look_resources.h"

#include <stdlib.h>

#include "make_sfx/failure.h"
#include "make_sfx/utf8.h"

namespace {

// An .ico file: a 6-byte header (0, type 1, count) and a 16-byte entry per image, each
// entry pointing at the image's bytes (a PNG, or a DIB that starts with its 40-byte
// BITMAPINFOHEADER). The group resource keeps the entries' first 12 bytes and replaces the
// image offset by the id of the RT_ICON resource that holds the image.
enum : uint32_t {
  ICO_HEADER_SIZE = 6,
  ICO_ENTRY_SIZE = 16,
  ICO_TYPE_ICON = 1,
  ICO_ENTRY_FIELDS = 12,   // width, height, colours, reserved, planes, bit count, bytes
  DIB_HEADER_SIZE = 40,
  // Icon images take ids 1, 2, ... in the order of the file's entries, so entry i becomes id i +
  // 1. The group resource lives under another type, so its id 1 does not collide with the first
  // image's.
  FIRST_ICON_ID = 1,
  GROUP_ICON_ID = 1,
  CODE_PAGE_NONE = 0,
};

// An image whose first eight bytes match these is taken as a PNG; anything else must pass as a
// DIB.
const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void not_an_icon(const std::string& path, const std::string& why) {
  refuse(path + " is not an icon file (.ico): " + why);
}

// The caller has already checked that at..at+length lies inside the file. A DIB is recognised by
// its first 32-bit word holding its own header size, 40, and it must be at least that long.
bool is_icon_image(const Bytes& ico, uint64_t at, uint64_t length) {
  if (bytes_equal(ico, at, PNG_SIGNATURE, sizeof PNG_SIGNATURE)) return true;
  return length >= DIB_HEADER_SIZE && get32(ico, at) == DIB_HEADER_SIZE;
}

// Version information: nested blocks of (length, value length, type, key in UTF-16, value,
// children), each aligned to 4 bytes from the resource's start.
struct Block {
  std::u16string key;
  Bytes value;
  uint16_t value_length;  // bytes for binary values, UTF-16 units for text
  uint16_t type;          // 0 binary, 1 text
  std::vector<Block> children;
};

enum : uint16_t { BINARY = 0, TEXT = 1 };
enum : uint32_t {
  FIXED_SIGNATURE = 0xFEEF04BD,
  FIXED_STRUCT_VERSION = 0x00010000,
  FILE_FLAGS_MASK = 0x3F,
  OS_NT_WINDOWS32 = 0x00040004,
  FILE_TYPE_APP = 1,
  UNICODE_CODE_PAGE = 1200,
  MAX_VERSION_TEXT = 1024,
};

// Blocks and their values start on 4-byte boundaries. Since `out` begins at the resource's first
// byte, its size is the offset from that start.
void pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// The terminating zero unit is written too, and the value_length of a text block counts it.
void append_utf16(Bytes& out, const std::u16string& text) {
  for (char16_t c : text) append16(out, uint16_t(c));
  append16(out, 0);
}

// The length word is written as 0 and patched once the children are in, so it covers them and the
// padding each child adds before itself. For example, key "A" with no value and no children gives
// 6 header bytes and 4 key bytes, padded to a length of 12. Padding after the last child belongs
// to whatever follows.
void write_block(Bytes& out, const Block& b) {
  pad4(out);
  size_t start = out.size();
  append16(out, 0);
  append16(out, b.value_length);
  append16(out, b.type);
  append_utf16(out, b.key);
  pad4(out);
  out.insert(out.end(), b.value.begin(), b.value.end());
  for (const Block& child : b.children) write_block(out, child);
  put16(out, start, uint16_t(out.size() - start));
}

// Each byte is widened on its own, which is right only for ASCII. Keys reach this point only after
// add_version_string has allowed letters and digits alone.
std::u16string ascii16(const char* text) {
  std::u16string out;
  while (*text) out.push_back(char16_t(*text++));
  return out;
}


// value_length counts UTF-16 units with the terminator, so "1.0" gives 4. The value bytes hold
// those same units.
Block text_block(const std::string& key, const std::string& value) {
  Block b{ascii16(key.c_str()), Bytes(), 0, TEXT, {}};
  std::u16string text = to_utf16(value);
  append_utf16(b.value, text);
  b.value_length = uint16_t(text.size() + 1);
  return b;
}

// The match is exact and case-sensitive, and it returns the first pair with that key, or nullptr
// when there is none.
const std::string* find_string(const VersionStrings& strings, const char* key) {
  for (const auto& s : strings)
    if (s.first == key) return &s.second;
  return nullptr;
}

// "1.2.3.4" into the two words of the fixed part; a suffix after the numbers ("2.1 beta")
// is left to the string.
void parse_version(const std::string& text, uint32_t& ms, uint32_t& ls) {
  // Numbers missing from the text stay 0, and the loop stops at the first part that does not start
  // with a digit. For example, "2.1 beta" gives the parts {2, 1, 0, 0}.
  uint32_t parts[4] = {0, 0, 0, 0};
  const char* p = text.c_str();
  for (int i = 0; i < 4 && *p >= '0' && *p <= '9'; ++i) {
    char* end;
    unsigned long v = strtoul(p, &end, 10);
    if (v > 0xFFFF) refuse("--version-info: each number of a version is at most 65535: " + text);
    parts[i] = uint32_t(v);
    p = end;
    // Any character other than a dot ends the parse, so "1.2rc" reads as 1.2.0.0.
    if (*p != '.') break;
    ++p;
  }
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
}

// ProductVersion falls back to FileVersion, and with neither both versions stay zero. The 13 words
// follow the VS_FIXEDFILEINFO order: signature, structure version, file and product versions,
// flags mask, flags 0, OS, file type, subtype 0 and a zero date in two words.
Bytes fixed_info(const VersionStrings& strings) {
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  const std::string* file = find_string(strings, "FileVersion");
  const std::string* product = find_string(strings, "ProductVersion");
  if (file) parse_version(*file, file_ms, file_ls);
  if (!product) product = file;
  if (product) parse_version(*product, product_ms, product_ls);
  Bytes b;
  for (uint32_t v : {uint32_t(FIXED_SIGNATURE), uint32_t(FIXED_STRUCT_VERSION), file_ms, file_ls, product_ms, product_ls,
                     uint32_t(FILE_FLAGS_MASK), 0u, uint32_t(OS_NT_WINDOWS32), uint32_t(FILE_TYPE_APP), 0u, 0u, 0u})
    append32(b, v);
  return b;
}

}  // namespace

void set_icon(ResourceTree& tree, const Bytes& ico, const std::string& path) {
  if (!has_bytes(ico, 0, ICO_HEADER_SIZE) || get16(ico, 0) != 0 || get16(ico, 2) != ICO_TYPE_ICON)
    not_an_icon(path, "no icon header");
  uint16_t count = get16(ico, 4);
  if (count == 0) not_an_icon(path, "it holds no image");
  // The product is computed in 64 bits; with at most 65535 entries it stays near 1 MiB.
  if (!has_bytes(ico, ICO_HEADER_SIZE, uint64_t(count) * ICO_ENTRY_SIZE))
    not_an_icon(path, "its image list is cut short");
  ResourceNames icons;
  Bytes group;
  append16(group, 0);
  append16(group, ICO_TYPE_ICON);
  append16(group, count);
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t entry = ICO_HEADER_SIZE + uint64_t(i) * ICO_ENTRY_SIZE;
    uint32_t length = get32(ico, entry + 8), offset = get32(ico, entry + 12);
    // An image of length 0 is refused along with one that reaches past the end of the file.
    if (length == 0 || !has_bytes(ico, offset, length))
      not_an_icon(path, "image " + std::to_string(i + 1) + " lies outside the file");
    if (!is_icon_image(ico, offset, length))
      not_an_icon(path, "image " + std::to_string(i + 1) + " is neither a PNG nor a bitmap");
    uint16_t id = uint16_t(FIRST_ICON_ID + i);
    icons[resource_id(id)][LANG_EN_US] =
        ResourceData{Bytes(ico.begin() + offset, ico.begin() + offset + length), CODE_PAGE_NONE};
    // Each group entry is the .ico entry's first 12 bytes followed by a 16-bit id in place of the
    // 32-bit offset, making 14 bytes after the 6-byte header.
    group.insert(group.end(), ico.begin() + entry, ico.begin() + entry + ICO_ENTRY_FIELDS);
    append16(group, id);
  }
  // Erasing the group type matters because only group id 1 is assigned below: any other group the
  // stub held would otherwise remain alongside the new one.
  tree.erase(resource_id(RT_ICON_TYPE));
  tree.erase(resource_id(RT_GROUP_ICON_TYPE));
  tree[resource_id(RT_ICON_TYPE)] = icons;
  tree[resource_id(RT_GROUP_ICON_TYPE)][resource_id(GROUP_ICON_ID)][LANG_EN_US] =
      ResourceData{group, CODE_PAGE_NONE};
}

// The npos test comes first in the condition, so a text without '=' is refused before the key is
// checked (substr with npos would return the whole text). Keys compare case-sensitively, so
// "FileVersion" and "fileversion" count as two keys. The 1024-byte limit applies to the UTF-8
// bytes, before conversion to UTF-16.
void add_version_string(VersionStrings& strings, const std::string& key_value) {
  size_t equals = key_value.find('=');
  std::string key = key_value.substr(0, equals);
  if (equals == std::string::npos || key.empty())
    usage_error("--version-info takes KEY=VALUE, as ProductName=\"My Product\"");
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      usage_error("--version-info: a key is letters and digits, as CompanyName: " + key);
  std::string value = key_value.substr(equals + 1);
  if (!is_utf8(value)) refuse("--version-info: the value of " + key + " is not UTF-8");
  if (value.size() > MAX_VERSION_TEXT) refuse("--version-info: the value of " + key + " is over 1024 bytes");
  if (find_string(strings, key.c_str())) usage_error("--version-info: " + key + " is given twice");
  strings.emplace_back(key, value);
}

Bytes version_resource(const VersionStrings& strings) {
  // The strings are laid out as StringFileInfo, then the table keyed 040904B0, then one text block
  // per string in the order given. Translation holds a language word and code page 1200 (0x04B0),
  // the same pair the table's key spells in hex.
  Block table{u"040904B0", Bytes(), 0, TEXT, {}};  // US English, Unicode
  for (const auto& s : strings) table.children.push_back(text_block(s.first, s.second));
  Block string_info{u"StringFileInfo", Bytes(), 0, TEXT, {table}};
  Bytes translation;
  append16(translation, LANG_EN_US);
  append16(translation, UNICODE_CODE_PAGE);
  Block var{u"Translation", translation, uint16_t(translation.size()), BINARY, {}};
  Block var_info{u"VarFileInfo", Bytes(), 0, TEXT, {var}};
  Bytes fixed = fixed_info(strings);
  Block root{u"VS_VERSION_INFO", fixed, uint16_t(fixed.size()), BINARY, {string_info, var_info}};
  Bytes out;
  write_block(out, root);
  return out;
}

// The result goes under resource id 1, after every version resource the stub had has been removed.
void set_version(ResourceTree& tree, const VersionStrings& strings) {
  tree.erase(resource_id(RT_VERSION_TYPE));
  tree[resource_id(RT_VERSION_TYPE)][resource_id(1)][LANG_EN_US] =
      ResourceData{version_resource(strings), CODE_PAGE_NONE};
}
