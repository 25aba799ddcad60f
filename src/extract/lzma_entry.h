// ZIP entries of method 14: LZMA behind a small header of its own.
#pragma once

// Decodes the current entry's data into the sink; answers false when the data is damaged.
// A window that cannot be allocated ends the run with the out-of-memory text.
bool decode_lzma_entry();
