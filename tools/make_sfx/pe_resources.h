// The stub's resource section as a tree the builder can change: read it, add or replace
// resources (the sender's icon, version information), and write it back in place. The
// section grows as needed; the only section that may follow it, the base relocations, is
// moved behind it, since nothing in the image points into the relocation data itself.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "make_sfx/bytes.h"
#include "make_sfx/pe_image.h"

enum : uint16_t {
  RT_ICON_TYPE = 3,
  RT_GROUP_ICON_TYPE = 14,
  RT_VERSION_TYPE = 16,
  RT_MANIFEST_TYPE = 24,
  LANG_EN_US = 0x0409,
};

// A type or name: a number, or (when `name` is not empty) a string, which sorts first.
struct ResourceKey {
  std::u16string name;
  uint16_t id;
  bool operator<(const ResourceKey& other) const;
};

inline ResourceKey resource_id(uint16_t id) { return ResourceKey{std::u16string(), id}; }

struct ResourceData {
  Bytes bytes;
  uint32_t code_page;
};

// type -> name -> language -> data, the three levels Windows looks resources up by.
typedef std::map<uint16_t, ResourceData> ResourceLanguages;
typedef std::map<ResourceKey, ResourceLanguages> ResourceNames;
typedef std::map<ResourceKey, ResourceNames> ResourceTree;

ResourceTree read_resources(const Bytes& image, const PeLayout& pe);

// The tree as a resource section whose first byte lands at `rva`.
Bytes write_resources(const ResourceTree& tree, uint32_t rva);

// Replaces the image's resource section with `tree`, moving the base relocations behind it
// when it grows. The image must end with those two sections (the stub does).
void replace_resources(Bytes& image, const PeLayout& pe, const ResourceTree& tree);
