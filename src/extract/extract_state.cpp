/*
 * Defines the single shared run state and archive handle; as globals, both start zeroed.
 */
#include "extract/extract_state.h"

ExtractState ext;
HFILE archive_handle;
