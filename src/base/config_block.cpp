// The configuration record in the stub's initialised data. Only the marker is set here;
// the builder fills in the rest of this file's copy after the link.
#include "base/app_state.h"

ConfigBlock config_block = {
    {0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02}, 0, 0, 0, 0, 0, 0, 0, 0, {0}, 0, 0, 0, 0, 0, {0}};
AppState app;

// Nothing in the program writes the record, so a compiler that sees the whole program
// (the stub is linked with link-time optimisation) could take its zeros for constants.
// This empty statement counts as a write that it cannot see through.
void expose_config_block() { asm volatile("" : "+m"(config_block)); }
