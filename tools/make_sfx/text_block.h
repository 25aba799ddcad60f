// The five NUL-terminated texts the stub reads between its image and the archive.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"

// Checks every text against what the stub's buffers hold and answers the block;
// refuses texts over their limits. Sets CF_TEXTS_UTF8 in `options` when the start-up
// message, title or information text is not ASCII (and refuses one that is not UTF-8).
Bytes build_text_block(BuildOptions& options);
