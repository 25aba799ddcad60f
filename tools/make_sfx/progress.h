// The progress line of a long build: bytes done of the total, the rate and the time left,
// redrawn in place on standard error. Only on a terminal, not with -q, and only once the
// build has lasted a second, so short builds and logs stay as they were.
#pragma once

#include <stdint.h>

#include <atomic>

struct Progress {
  bool enabled;     // standard error is a terminal and -q was not given
  uint64_t total;   // bytes to read
  uint64_t done;    // of files written
  std::atomic<uint64_t> reading;  // read by jobs whose file is not written yet (one big
                                  // LZMA file), counted by their threads
  double start;     // seconds, monotonic
  double drawn_at;  // when the line was last drawn; 0: never
};

void progress_start(Progress& p, uint64_t total, bool enabled);
// `bytes` written (the main thread); `counted` of them were counted as read before.
void progress_add(Progress& p, uint64_t bytes, uint64_t counted = 0);
// `bytes` read by a job of a file not yet written: from any thread.
inline void progress_reading(Progress& p, uint64_t bytes) { p.reading += bytes; }
// Redraws the line when it is due (the main thread, while it waits for a job).
void progress_tick(Progress& p);
// Clears the line, if one was drawn, for the closing line.
void progress_end(Progress& p);
