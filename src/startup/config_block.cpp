// The configuration record in the stub's initialised data. Only the marker is set here;
// the builder fills in the rest of this file's copy. It is written to nowhere in the
// program, and it lives in its own file so no caller can fold the zeros in as constants.
#include "startup/app_state.h"

ConfigBlock config_block = {
    {0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02}, 0, 0, 0, 0, 0, 0, {0}, 0, {0}, 0, {0}};
AppState app;
