// Bytes from the system's random source, for the encryption headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Fills `out` from the system's random source (system.h); refuses to go on when it does
// not answer, rather than writing predictable headers.
void random_fill(uint8_t* out, size_t count);
