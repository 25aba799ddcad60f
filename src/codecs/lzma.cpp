// The LZMA decoder around its symbol loop (lzma_symbols.cpp): properties, the window,
// the input the loop reads from, and one LZMA stream as ZIP (method 14) and 7z store it.
//
// Input: the loop reads the reader's buffer in place while it holds more than
// INPUT_MARGIN bytes. Near the buffer's end the last bytes move to a small stage, followed
// by a copy of the next piece's first bytes (not yet taken from the reader) or, once the
// input has ended, by zeros; a symbol that takes a byte of those zeros has run past the
// end of the data. So every input check is one comparison per symbol.
//
// Output: in memory_mode the window is the caller's buffer and nothing is copied. In file
// mode the window is circular; output goes to the sink at least every FLUSH_STEP bytes and
// whenever the window wraps.
#include "codecs/lzma_internal.h"
#include "base/bytes.h"

#include "codecs/stream_io.h"

LzmaDecoder lzma;

namespace {

const UINT FIXED_BLOCK = 0;  // LMEM_FIXED: the window is written before it is read
const uint32_t MAX_CODED_PROPERTIES = (4 * 5 + 4) * 9 + 8;  // pb 4, lp 4, lc 8
const uint32_t MAX_LC_LP = 8 + 4;  // LZMA itself bounds lc and lp only one by one

// How the input of one run of the symbol loop is laid out.
enum FeedKind {
  FEED_READER,    // the reader's buffer, in place
  FEED_STAGE,     // owned stage bytes only; the last INPUT_MARGIN of them are look-ahead
  FEED_BORROWED,  // owned stage bytes, then copies of the reader's next INPUT_MARGIN bytes
  FEED_ENDED,     // owned stage bytes, then zeros: the input has ended
};

struct Feed {
  int kind;
  const uint8_t* start;
  const uint8_t* limit;  // the symbol loop runs while its input position is below this
  const uint8_t* end;    // stage kinds: the end of the owned bytes
};

void stage_append(const uint8_t* src, uint32_t n) {
  byte_copy(lzma.stage + lzma.stage_end, src, n);
  lzma.stage_end += n;
}

void reader_take(uint32_t n) {
  reader.in_pos += n;
  reader.in_count -= int32_t(n);
}

// Tops up the stage until it can feed at least one symbol.
int fill_stage() {
  uint32_t owned = lzma.stage_end - lzma.stage_pos;
  byte_copy(lzma.stage, lzma.stage + lzma.stage_pos, owned);  // moves down: forward copy
  lzma.stage_pos = 0;
  lzma.stage_end = owned;
  for (;;) {
    if (lzma.stage_end >= 2 * INPUT_MARGIN) return FEED_STAGE;
    if (reader.in_count > int32_t(INPUT_MARGIN)) {
      byte_copy(lzma.stage + lzma.stage_end, reader.in_pos, INPUT_MARGIN);
      return FEED_BORROWED;
    }
    if (reader.in_count > 0) {
      stage_append(reader.in_pos, uint32_t(reader.in_count));
      reader_take(uint32_t(reader.in_count));
      continue;
    }
    uint16_t cell;
    if (!next_byte(&cell)) {
      byte_fill(lzma.stage + lzma.stage_end, 0, INPUT_MARGIN);
      return FEED_ENDED;
    }
    lzma.stage[lzma.stage_end++] = uint8_t(cell);
  }
}

void acquire(Feed* f) {
  if (lzma.stage_pos == lzma.stage_end && reader.in_count > int32_t(INPUT_MARGIN)) {
    f->kind = FEED_READER;
    f->start = reader.in_pos;
    f->limit = reader.in_pos + reader.in_count - INPUT_MARGIN;
    return;
  }
  f->kind = fill_stage();
  f->start = lzma.stage;  // fill_stage moved the owned bytes to its start
  f->end = lzma.stage + lzma.stage_end;
  f->limit = f->kind == FEED_ENDED      ? f->end + 1
             : f->kind == FEED_BORROWED ? f->end
                                        : f->end - INPUT_MARGIN;
}

// Accounts for the input a run took; false when it took bytes past the end of the input.
bool release(const Feed& f, const uint8_t* in, uint64_t* taken) {
  *taken += uint64_t(in - f.start);
  if (f.kind == FEED_READER) {
    reader_take(uint32_t(in - f.start));
    return true;
  }
  if (in <= f.end) {
    lzma.stage_pos = uint32_t(in - lzma.stage);
    return true;
  }
  if (f.kind != FEED_BORROWED) return false;
  reader_take(uint32_t(in - f.end));
  lzma.stage_pos = lzma.stage_end = 0;
  return true;
}

// Flushes, wraps and notes a full dictionary as needed; answers how many bytes may be
// written at lzma.out before the next such step (0: memory_mode's buffer is full).
uintptr_t output_room() {
  if (!memory_mode) {
    if (uintptr_t(lzma.out - lzma.flushed) >= FLUSH_STEP) flush_output();
    if (lzma.out == lzma.window_end) {
      flush_output();
      lzma.origin -= uintptr_t(lzma.window_end - lzma.window);
      lzma.out = lzma.flushed = lzma.window;
    }
  }
  uintptr_t room = uintptr_t(lzma.window_end - lzma.out);
  if (!memory_mode) {
    uintptr_t step = FLUSH_STEP - uintptr_t(lzma.out - lzma.flushed);
    if (room > step) room = step;
  }
  if (!lzma.full) {
    // Within a run the loop compares distances with out - origin, which must not pass
    // the dictionary size before `full` says so.
    uint32_t since = uint32_t(uintptr_t(lzma.out) - lzma.origin);
    if (since >= lzma.dictionary)
      lzma.full = true;
    else if (room > lzma.dictionary - since)
      room = lzma.dictionary - since;
  }
  return room;
}

// Copies the rest of a match that the window's end or a flush cut.
void copy_pending(uint32_t n) {
  lzma.pending -= n;
  const uint8_t* src = lzma.out - lzma.rep[0] - 1;
  if (src < lzma.window) src += lzma.window_end - lzma.window;
  while (n--) {
    *lzma.out++ = *src++;
    if (src == lzma.window_end) src = lzma.window;
  }
  lzma.prev_byte = lzma.out[-1];
}

}  // namespace

bool set_properties(uint32_t coded, uint32_t max_lc_lp) {
  if (coded > MAX_CODED_PROPERTIES) return false;
  uint32_t pb = coded / 45, lp = coded % 45 / 9, lc = coded % 9;
  if (lc + lp > max_lc_lp) return false;
  lzma.lc = lc;
  lzma.lp_mask = (1u << lp) - 1;
  lzma.pb_mask = (1u << pb) - 1;
  lzma.probs_used = LITERAL + (uint32_t(LITERAL_CODER_SIZE) << (lc + lp));
  reset_state();
  return true;
}

void reset_state() {
  for (uint32_t i = 0; i < lzma.probs_used; ++i) lzma.probs[i] = PROB_INIT;
  lzma.state = 0;
  lzma.rep[0] = lzma.rep[1] = lzma.rep[2] = lzma.rep[3] = 0;
  lzma.pending = 0;
}

int prepare_window(uint64_t dictionary, uint64_t size, uint32_t probs_needed) {
  // Distances are checked against the dictionary as the encoders round it.
  uint64_t dict =
      dictionary < MIN_DICTIONARY ? uint64_t(MIN_DICTIONARY) : (dictionary + 15) & ~uint64_t(15);
  lzma.dictionary = dict > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(dict);
  lzma.stage_pos = lzma.stage_end = 0;
  lzma.pending = 0;
  lzma.lc = 0;
  lzma.lp_mask = lzma.pb_mask = 0;
  if (lzma.probs_capacity < probs_needed) {
    if (lzma.probs) LocalFree(lzma.probs);
    lzma.probs = static_cast<uint16_t*>(LocalAlloc(FIXED_BLOCK, probs_needed * sizeof(uint16_t)));
    lzma.probs_capacity = lzma.probs ? probs_needed : 0;
    if (!lzma.probs) return UNLZMA_NO_MEMORY;
  }
  if (memory_mode) {
    lzma.window = sink.out_pos;
    lzma.window_end = sink.out_end;
  } else {
    // The symbol loop's wide copies may write a few bytes past a match: a window larger
    // than the dictionary keeps those bytes out of reach of every distance.
    uint64_t want = size < dict + WIDE_COPY_SLACK ? size : dict + WIDE_COPY_SLACK;
    if (want == 0) want = 1;
    if (want > lzma.owned_capacity) {
      if (lzma.owned_window) LocalFree(lzma.owned_window);
      lzma.owned_capacity = 0;
      lzma.owned_window = nullptr;
      if (want != size_t(want)) return UNLZMA_NO_MEMORY;
      lzma.owned_window = static_cast<uint8_t*>(LocalAlloc(FIXED_BLOCK, size_t(want)));
      if (!lzma.owned_window) return UNLZMA_NO_MEMORY;
      lzma.owned_capacity = uint32_t(want);
    }
    lzma.window = lzma.owned_window;
    lzma.window_end = lzma.owned_window + want;
  }
  lzma.out = lzma.flushed = lzma.window;
  sink.out_full = false;
  reset_dictionary();
  return UNLZMA_OK;
}

void reset_dictionary() {
  lzma.origin = uintptr_t(lzma.out);
  lzma.full = false;
  lzma.prev_byte = 0;
}

bool start_range_coder() {
  uint8_t b[5];
  for (uint8_t& x : b)
    if (!take_byte(&x)) return false;
  lzma.range = 0xFFFFFFFF;
  lzma.code = uint32_t(b[1]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
  // The encoder's first byte is always 0, and the code starts below the range.
  return b[0] == 0 && lzma.code != 0xFFFFFFFF;
}

int decode_lzma_run(uint64_t size, bool marker, uint64_t* taken) {
  uint64_t left = size;
  bool buffer_full = false;
  for (;;) {
    uintptr_t room = output_room();
    if (room > left) room = uintptr_t(left);
    if (room == 0) {
      if (left == 0) break;
      buffer_full = true;  // memory_mode: only the marker may still come
      break;
    }
    if (lzma.pending) {
      uint32_t n = lzma.pending < room ? lzma.pending : uint32_t(room);
      copy_pending(n);
      left -= n;
      continue;
    }
    Feed f;
    acquire(&f);
    const uint8_t* in = f.start;
    uint8_t* before = lzma.out;
    int status = decode_symbols(&in, f.limit, lzma.out + room);
    if (!release(f, in, taken) || status == RUN_BAD) return UNLZMA_BAD_DATA;
    left -= uint64_t(lzma.out - before);
    // The marker ends a stream of unknown size, or one whose size it follows.
    if (status == RUN_MARKER)
      return marker && (size == UNLZMA_SIZE_UNKNOWN) ? UNLZMA_OK : UNLZMA_BAD_DATA;
  }
  // A match running past the stream's end is bad; so is a marker before the known size
  // (memory_mode's buffer may be full before it).
  bool ended = !lzma.pending && !buffer_full;
  if (!lzma.pending && marker) {
    Feed f;
    acquire(&f);
    const uint8_t* in = f.start;
    int status = decode_symbols(&in, f.limit, lzma.out);
    ended =
        release(f, in, taken) && status == RUN_MARKER && (left == 0 || size == UNLZMA_SIZE_UNKNOWN);
  }
  if (ended) return UNLZMA_OK;
  sink.out_full = buffer_full;
  return UNLZMA_BAD_DATA;
}

bool take_byte(uint8_t* byte) {
  if (lzma.stage_pos < lzma.stage_end) {
    *byte = lzma.stage[lzma.stage_pos++];
    return true;
  }
  uint16_t cell;
  if (!next_byte(&cell)) return false;
  *byte = uint8_t(cell);
  return true;
}

int copy_stored(uint32_t size) {
  while (size) {
    uintptr_t room = output_room();
    if (room == 0) {
      sink.out_full = true;
      return UNLZMA_BAD_DATA;
    }
    uint32_t n = room < size ? uint32_t(room) : size;
    if (lzma.stage_pos < lzma.stage_end) {
      if (n > lzma.stage_end - lzma.stage_pos) n = lzma.stage_end - lzma.stage_pos;
      byte_copy(lzma.out, lzma.stage + lzma.stage_pos, n);
      lzma.stage_pos += n;
    } else if (reader.in_count > 0) {
      if (n > uint32_t(reader.in_count)) n = uint32_t(reader.in_count);
      byte_copy(lzma.out, reader.in_pos, n);
      reader_take(n);
    } else {
      n = 1;
      if (!take_byte(lzma.out)) return UNLZMA_BAD_DATA;
    }
    lzma.out += n;
    size -= n;
    lzma.prev_byte = lzma.out[-1];
  }
  return UNLZMA_OK;
}

void flush_output() {
  if (memory_mode) {
    sink.out_pos = lzma.out;
    sink.out_count = 0;
    return;
  }
  put_to_sink(lzma.flushed, uint32_t(lzma.out - lzma.flushed));
  lzma.flushed = lzma.out;
}

bool input_left() {
  uint8_t byte;
  return take_byte(&byte);
}

int unlzma_stream(const uint8_t* properties, uint64_t size, bool end_marker) {
  uint32_t coded = properties[0];
  if (coded > MAX_CODED_PROPERTIES) return UNLZMA_BAD_DATA;
  uint32_t lc_lp = coded % 9 + coded % 45 / 9;
  uint32_t dictionary = uint32_t(properties[1]) | uint32_t(properties[2]) << 8 |
                        uint32_t(properties[3]) << 16 | uint32_t(properties[4]) << 24;
  int result = prepare_window(dictionary, size, LITERAL + (uint32_t(LITERAL_CODER_SIZE) << lc_lp));
  if (result != UNLZMA_OK) return result;
  set_properties(coded, MAX_LC_LP);
  uint64_t taken = 0;
  result = start_range_coder()
               ? decode_lzma_run(size, end_marker || size == UNLZMA_SIZE_UNKNOWN, &taken)
               : UNLZMA_BAD_DATA;
  flush_output();
  // The encoder's flush leaves the code at 0 and is the last of the data.
  if (result == UNLZMA_OK && (lzma.code != 0 || input_left())) result = UNLZMA_BAD_DATA;
  return result;
}

void unlzma_release() {
  if (lzma.probs) LocalFree(lzma.probs);
  if (lzma.owned_window) LocalFree(lzma.owned_window);
  lzma.probs = nullptr;
  lzma.owned_window = nullptr;
  lzma.probs_capacity = lzma.owned_capacity = 0;
}
