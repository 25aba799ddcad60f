/*
 * Fills buffers from the system's random source, and refuses the build when it fails.
 */
#include "make_sfx/random_source.h"

#include "make_sfx/failure.h"
#include "make_sfx/system.h"

void random_fill(uint8_t* out, size_t count) {
  if (!sys_random(out, count))
    refuse(std::string("the system's random source (") + RANDOM_SOURCE_NAME + ") did not answer");
}
