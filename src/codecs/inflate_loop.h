// Which of the inflater's decoding loops runs, for the tests, the fuzz target and the
// benchmark that compare them: the fast path with the machine word, the fast path with a
// 32-bit word (what the 32-bit stub runs), or the plain loop alone. Where the fast path
// does not exist the plain loop is all there is, and choosing does nothing.
#pragma once

#include "codecs/inflate_internal.h"

enum InflateLoop { FAST_WIDE, FAST_NARROW, PLAIN };

inline void select_inflate_loop(InflateLoop loop) {
#if INFLATE_FAST_PATH && !defined(_WIN32)
  inflate_fast_enabled = loop != PLAIN;
  inflate_fast_narrow = loop == FAST_NARROW;
#else
  (void)loop;
#endif
}
