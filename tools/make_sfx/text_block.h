// The five NUL-terminated texts the stub reads between its image and the archive.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"

// Checks every text against what the stub's buffers hold and answers the block;
// refuses texts over their limits.
Bytes build_text_block(const BuildOptions& options);
