// Output sink: decoded bytes collect in 2048-byte pieces; each full piece advances the
// progress, is folded into the entry's CRC, written and followed by an abort poll.
#pragma once

#include "codecs/stream_io.h"
#include "platform/platform.h"

// Checks the count a write answered (message 35 when short), then polls for an abort: the
// run may unwind here.
void check_write(UINT written);
