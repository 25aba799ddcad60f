// Input reader: hands out the current entry's compressed bytes one at a time, read from
// the archive in pieces of at most 2048 bytes and decrypted in place; in memory_mode it
// hands out a caller's packed bytes instead.
#pragma once

#include "codecs/stream_io.h"
#include "platform/platform.h"

enum ReadFailure {
  READ_NAME = 1,
  READ_ENTRY_DATA = 2,
  READ_LOCAL_HEADER_NEXT_VOLUME = 3,
  READ_LOCAL_HEADER = 4,
  READ_CENTRAL_HEADER = 6,
  READ_END_RECORD = 7,
  READ_SIGNATURE_NEXT_VOLUME = 8,
  READ_SIGNATURE = 9,
  READ_CRYPT_HEADER = 14,
};

// The next piece of the entry into in_buffer; answers its size, 0 only once the entry's
// compressed bytes are all read (in a spanned set, empty volumes are passed over).
int refill_input();
// _llseek's offset is signed: the largest step it takes forward.
const uint32_t LARGEST_SEEK = 0x7FFFFFFF;
const uint64_t PASS_LIMIT = 0x100000000ull;  // beyond the end of any file the stub reads
// A relative seek forward over `size` bytes of the archive, in steps _llseek can take: a
// single seek of 2 GiB or more would run backwards and could make the walk meet the same
// record again and again. In a split set it goes on through the next volumes.
void pass_over(uint64_t size);
// Positions `file` at an absolute offset of the 32-bit range; answers whether it got there.
bool seek_to(HFILE file, uint32_t offset);
// Reads a record that is kept whole on one volume; at the end of a volume of a spanned set
// it is read again from the next volume's start. Short: fail_read(code_short) outside a
// set, fail_read(code_next_volume) on the next volume.
void read_record_head(void* dest, UINT size, int code_short, int code_next_volume);
// Exactly n bytes from the archive into dest, then a NUL at dest[n]; short: fail_read(1).
void read_exact(uint32_t n, char* dest);
[[noreturn]] void fail_read(int code);
