// What the readers of ZIP records share: looking up a field of the current header's extra
// field (Zip64, AES, Unicode Path), and the failure for values that contradict the archive.
#pragma once

#include <stdint.h>

enum { EXTRA_HEAD_SIZE = 4 };  // an extra field's id and data size

// The data of the first field with `id` among the `seen` bytes of ext.extra, and its size;
// null when none comes before the end or before a field that runs past it.
const uint8_t* find_extra(uint32_t seen, uint16_t id, uint32_t* size);
// Message 39, the damaged-archive text: the run ends with EXIT_DAMAGED.
[[noreturn]] void fail_damaged();
