// What the readers of ZIP records share: looking up a field of the current header's extra
// field (Zip64, AES, Unicode Path), taking a Unicode Path name, and the failure for values
// that contradict the archive.
#pragma once

#include <stdint.h>

enum {
  EXTRA_HEAD_SIZE = 4,  // an extra field's id and data size
  EXTRA_UNICODE_PATH = 0x7075,
  UNICODE_PATH_HEAD = 5,  // version, CRC-32 of the stored name
};

// The data of the first field with `id` among the `seen` bytes of ext.extra, and its size;
// null when none comes before the end or before a field that runs past it.
const uint8_t* find_extra(uint32_t seen, uint16_t id, uint32_t* size);
// Info-ZIP's Unicode Path field (`size` bytes at `data`): the name in UTF-8, valid while its
// CRC-32 is that of the stored name (a tool that renames the entry without knowing the
// field makes it stale). A valid one replaces the `*length` bytes at `name`, and sets
// *length; answers whether it did. Too long for the name buffer: the run ends.
bool apply_unicode_path(const uint8_t* data, uint32_t size, char* name, uint32_t* length);
// Message 39, the damaged-archive text: the run ends with EXIT_DAMAGED.
[[noreturn]] void fail_damaged();
