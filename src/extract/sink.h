// Output sink: decoded bytes collect in 2048-byte pieces inside a 64 KiB block; each full
// piece advances the progress, is folded into the entry's CRC and followed by an abort
// poll; whole blocks go to the file.
#pragma once

#include "codecs/stream_io.h"
#include "platform/platform.h"

// The entry's last, partial piece: folded into the CRC and written with the rest of the
// block, then an abort poll. The run's progress does not count it.
void sink_finish_entry();
// Message 35 for the current file when a write answered fewer bytes than `expected`.
void check_write(UINT written, UINT expected);
// The exit code of a write that answered `written` bytes, too few: a full disk (a short
// write, or a failure whose last error says so) or another write failure.
int write_failure_exit(UINT written);
