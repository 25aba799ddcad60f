/*
 * Keeps and draws the build's progress line: progress_start resets the counters and clock,
 * progress_add and progress_tick let the main thread count written bytes and redraw at most every
 * quarter second once the first second has passed, and progress_end wipes the line.
 */
#include "make_sfx/progress.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/system.h"

namespace {

const double FIRST_DRAW = 1.0;   // seconds before the line appears
const double REDRAW = 0.25;      // seconds between redraws
const double MIB = 1024.0 * 1024.0;

double now() { return sys_monotonic_seconds(); }

void draw(Progress& p, double t) {
  // Bytes read by jobs whose file is not written yet count as done, capped at the total so the
  // line never passes 100%.
  uint64_t done = std::min(p.total, p.done + p.reading.load());
  double elapsed = t - p.start;
  double rate = elapsed > 0 ? double(done) / elapsed : 0;
  // Adding half a second makes the later cast to unsigned round the time left to the nearest
  // second.
  double left = rate > 0 ? double(p.total - done) / rate + 0.5 : 0;
  unsigned percent = p.total ? unsigned(100.0 * double(done) / double(p.total)) : 100;
  // \r and "erase to the end of the line": one line, redrawn in place.
  fprintf(stderr, "\rmake-sfx: %.1f of %.1f MiB (%u%%), %.1f MiB/s, %u:%02u left%s",
          double(done) / MIB, double(p.total) / MIB, percent, rate / MIB,
          unsigned(left) / 60, unsigned(left) % 60, sys_line_end());
  fflush(stderr);
  p.drawn_at = t;
}

}  // namespace

void progress_start(Progress& p, uint64_t total, bool enabled) {
  p.enabled = enabled;
  p.total = total;
  p.done = 0;
  p.reading = 0;
  p.start = now();
  p.drawn_at = 0;
}

void progress_add(Progress& p, uint64_t bytes, uint64_t counted) {
  p.done += bytes;
  p.reading -= counted;
  progress_tick(p);
}

void progress_tick(Progress& p) {
  if (!p.enabled) return;
  double t = now();
  if (t - p.start < FIRST_DRAW || t - p.drawn_at < REDRAW) return;
  draw(p, t);
}

void progress_end(Progress& p) {
  if (p.enabled && p.drawn_at > 0) fprintf(stderr, "\r%s", sys_line_end());
}
