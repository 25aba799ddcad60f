// Stored runs of an in-memory stream, noted instead of copied into the window (64-bit
// hosts). A note says "window[from, to) holds src[0, to - from)"; notes never overlap,
// and the window bytes under a note are stale until it is settled. Only stored blocks in
// memory_mode make notes; a Huffman block or the end of the stream settles them first,
// so everything that reads the window sees exactly the bytes the plain decoder wrote.
#include "codecs/inflate_internal.h"

#if INFLATE_WIDE_COPIES

namespace {

struct WindowNote {
  uint32_t from, to;
  const uint8_t* src;
};

const int MAX_NOTES = 8;
WindowNote notes[MAX_NOTES];
int note_count;

void settle(const WindowNote& n) { copy_run(inflate_window + n.from, n.src, n.to - n.from); }

}  // namespace

bool window_has_deferred_runs() { return note_count != 0; }

void drop_deferred_runs() { note_count = 0; }

void settle_deferred_runs() {
  for (int i = 0; i < note_count; ++i) settle(notes[i]);
  note_count = 0;
}

void overwrite_deferred(uint32_t from, uint32_t to) {
  int kept = 0;
  WindowNote split[MAX_NOTES];
  int splits = 0;
  for (int i = 0; i < note_count; ++i) {
    WindowNote n = notes[i];
    if (n.to <= from || n.from >= to) {
      notes[kept++] = n;
      continue;
    }
    if (n.to > to) split[splits++] = {to, n.to, n.src + (to - n.from)};
    if (n.from < from) notes[kept++] = {n.from, from, n.src};
  }
  note_count = kept;
  for (int i = 0; i < splits; ++i) {
    if (note_count == MAX_NOTES) settle(split[i]);
    else notes[note_count++] = split[i];
  }
}

void defer_window_run(uint32_t pos, const uint8_t* src, uint32_t n) {
  overwrite_deferred(pos, pos + n);
  if (note_count == MAX_NOTES) settle_deferred_runs();
  notes[note_count++] = {pos, pos + n, src};
}

void flush_window_deferred(uint32_t n) {
  uint32_t pos = 0;
  while (pos < n) {
    const WindowNote* under = nullptr;
    uint32_t next_from = n;
    for (int i = 0; i < note_count; ++i) {
      if (notes[i].from <= pos && pos < notes[i].to) under = &notes[i];
      else if (notes[i].from > pos && notes[i].from < next_from) next_from = notes[i].from;
    }
    uint32_t end = under ? (under->to < n ? under->to : n) : next_from;
    put_to_sink(under ? under->src + (pos - under->from) : inflate_window + pos, end - pos);
    pos = end;
  }
}

#endif
