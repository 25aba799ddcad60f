// Archives from streaming writers (zip or Python's zipfile writing to a pipe, bsdtar, jar)
// put an entry's CRC-32 and sizes in a data descriptor after its data and leave zeros in
// the local header, which is all the stub reads; zip reading standard input frames even a
// small archive in Zip64 records. Such an archive is rewritten into the plain form the
// stub walks: CRC and sizes from the central directory into each local header, Zip64
// records and extra fields dropped where every value fits in 32 bits, offsets recomputed.
// Entry data, names, times and the archive comment are copied unchanged.
#pragma once

#include <string>

#include "make_sfx/zip_input.h"

// Rewrites the archive into a temporary file beside `spill_beside`, which `in` reads from
// then, when it needs it; answers whether it did. An archive that already has the plain
// form, or that is damaged, is left as it is for check_archive to judge. Values that do
// not fit in 32 bits keep Zip64 framing.
bool normalise_archive(ZipInput& in, const std::string& spill_beside);
