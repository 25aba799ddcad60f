// The progress line of a long build: bytes done of the total, the rate and the time left,
// redrawn in place on standard error. Only on a terminal, not with -q, and only once the
// build has lasted a second, so short builds and logs stay as they were.
#pragma once

#include <stdint.h>

struct Progress {
  bool enabled;     // standard error is a terminal and -q was not given
  uint64_t total;   // bytes to read
  uint64_t done;
  double start;     // seconds, monotonic
  double drawn_at;  // when the line was last drawn; 0: never
};

void progress_start(Progress& p, uint64_t total, bool enabled);
void progress_add(Progress& p, uint64_t bytes);
// Clears the line, if one was drawn, for the closing line.
void progress_end(Progress& p);
