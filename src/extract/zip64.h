// Zip64: the extended-information field that widens an entry's sizes and offset to 64 bits,
// the Zip64 end record and its locator, and the checks that hold them to each other.
#pragma once

#include <stdint.h>

enum : uint32_t { ZIP64_MARK = 0xFFFFFFFF };  // a 32-bit field whose value is in the Zip64 field

// Reads the extra field of `length` bytes into ext.extra (its first EXTRA_BUFFER_SIZE
// bytes; the rest is passed over) and answers how many it holds. The Zip64 field's values
// replace, in order, each of the `count` values that holds ZIP64_MARK; a marked value
// without a field, or a field too short for the marked ones, is damage.
uint32_t read_extra_widened(uint32_t length, uint64_t* values, int count);
// The same for an extra field in ext.extra already (`seen` bytes of it); answers whether it
// holds a Zip64 field.
bool widen_values(uint32_t seen, uint64_t* values, int count);
bool any_marked(const uint64_t* values, int count);
// A central header of `record_size` bytes with its uncompressed size, compressed size and
// local-header offset (the offsets' bound and the directory's size are checked).
void count_central_header(const uint64_t* values, uint32_t record_size);

// The walk has just read a Zip64 end record's signature: reads the record, its locator and
// the end record's signature behind them, and checks them against the central directory.
void read_zip64_end_record();
// At the end record, `central_offset` as it gives it: checks the balances and offsets the
// central directory left when the archive uses Zip64.
void check_zip64_totals(uint32_t central_offset);
