// One name per entry: the walk goes by the local headers, but where the central directory
// is at hand before the entries (a single file, a split set) a second handle reads it
// along with the walk, record by record, and every local header must agree with its
// central record (name, Unicode Path name, method, CRC, sizes) before anything of the
// entry is written. A reader of the directory then sees the entries the self-extractor
// writes. The builder writes the directory in the order of the entries.
#pragma once

// At a run's start: opens the central directory where the end record places it (a
// spanned set of disks has it on its last disk: none there). A file without the end
// record's offset in its configuration record is read without the check.
void open_central_directory();
// After the local header and its stored name, before its extra field: the next central
// record's name, UTF-8 flag, method and CRC; keeps its sizes and the name it gives.
void read_central_entry();
// After the local extra field: the names as the Unicode Path fields make them, and the
// sizes. (A descriptor's entry may leave CRC and sizes 0 in its local header.)
void match_central_entry();
// The walk has reached the central directory of a set, or the end record of a single
// file: a central record left over names an entry the walk never met. Closes the
// directory.
void end_central_directory();
void close_central_directory();
