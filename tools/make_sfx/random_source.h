// Bytes from the system's random source, for the encryption headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Fills `out` from getrandom, or /dev/urandom where that call is missing; refuses to go
// on when neither answers, rather than writing predictable headers.
void random_fill(uint8_t* out, size_t count);
