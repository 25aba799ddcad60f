// 7z archives behind the stub (CF_FORMAT_7Z): the reader that takes the place of the ZIP
// walker. It reads the signature header and the (possibly encoded) header into memory,
// checks every count, size and folder graph there, refuses coders it lacks before anything
// is written, and then decodes folder after folder, handing the files of each to entry
// extraction (entry.h) as their bytes come out of the decoder.
#pragma once

// Extracts every file of the 7z archive (failures unwind as the walker's do).
void walk_7z_archive();
// The sink's hook in a 7z run: the bytes before sink.out_pos are a folder's output; passes
// on all that the filters let go (all of it at the folder's end, `final`) to the files.
void solid_output(bool final);
// Frees what the last 7z run allocated (the header and its tables).
void release_7z();
