// A model of how far the stub's inflater reads ahead. It walks the stream with plain
// canonical Huffman decoding and records, at every point where the inflater says "need n
// bits", the bit position it must have fetched up to. The inflater fetches whole bytes
// only then, so the farthest such position, rounded up to a byte, is the number of bytes
// it requests. A lookup through a sub-table needs between the code's own length and the
// code's longest length, depending on the sub-table's width; both ends are tracked.
#include "gen_resources.h"

namespace {

enum {
  MAX_BITS = 15,
  LITLEN_LOOKUP_BITS = 9,
  DIST_LOOKUP_BITS = 6,
  CODE_LENGTH_LOOKUP_BITS = 7,
  FIXED_LITLEN_LOOKUP_BITS = 7,
  FIXED_DIST_LOOKUP_BITS = 5,
  END_OF_BLOCK = 256,
};

const int CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                   11, 4, 12, 3, 13, 2, 14, 1, 15};
const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Code {
  int count[MAX_BITS + 1] = {};
  std::vector<int> symbols;  // in canonical order
  int lookup_bits = 0;       // the inflater's first-level width for this code
  int longest = 0;
};

struct Walk {
  const Bytes& stream;
  size_t pos = 0;          // bits consumed
  size_t reach_low = 0;    // farthest bit the inflater surely fetched
  size_t reach_high = 0;   // farthest bit it may have fetched
  bool bad = false;

  void need(size_t low, size_t high) {
    if (pos + low > reach_low) reach_low = pos + low;
    if (pos + high > reach_high) reach_high = pos + high;
  }
  void need(size_t bits) { need(bits, bits); }
  int bits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      if (pos >= stream.size() * 8) {
        bad = true;
        return 0;
      }
      value |= ((stream[pos / 8] >> (pos % 8)) & 1) << i;
    }
    return value;
  }
  int take(int n) {
    need(n);
    return bits(n);
  }
};

Code make_code(const int* lengths, int n, int requested_bits) {
  Code code;
  for (int i = 0; i < n; ++i) code.count[lengths[i]]++;
  for (int len = 1; len <= MAX_BITS; ++len)
    for (int i = 0; i < n; ++i)
      if (lengths[i] == len) code.symbols.push_back(i);
  int shortest = 0;
  for (int len = MAX_BITS; len >= 1; --len)
    if (code.count[len] != 0) shortest = len;
  for (int len = 1; len <= MAX_BITS; ++len)
    if (code.count[len] != 0) code.longest = len;
  code.lookup_bits = requested_bits;
  if (code.lookup_bits < shortest) code.lookup_bits = shortest;
  if (code.lookup_bits > code.longest) code.lookup_bits = code.longest;
  return code;
}

// One symbol: the first-level lookup needs lookup_bits; a longer code goes on through
// sub-tables, which end somewhere between its own length and the longest length.
int decode(Walk* walk, const Code& code) {
  if (code.symbols.empty()) {
    walk->bad = true;
    return -1;
  }
  size_t start = walk->pos;
  walk->need(code.lookup_bits);
  int value = 0, first = 0, index = 0;
  for (int len = 1; len <= MAX_BITS && !walk->bad; ++len) {
    value |= walk->bits(1);
    int count = code.count[len];
    if (value - first < count) {
      if (len > code.lookup_bits) {
        size_t here = walk->pos;
        walk->pos = start;
        walk->need(len, code.longest);
        walk->pos = here;
      }
      return code.symbols[index + value - first];
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  walk->bad = true;
  return -1;
}

void decode_codes(Walk* walk, const Code& litlen, const Code& dist) {
  while (!walk->bad) {
    int symbol = decode(walk, litlen);
    if (symbol < 0 || symbol == END_OF_BLOCK) return;
    if (symbol < END_OF_BLOCK) continue;
    if (symbol > 285) {
      walk->bad = true;
      return;
    }
    walk->take(LENGTH_EXTRA[symbol - 257]);
    int distance = decode(walk, dist);
    if (distance < 0 || distance > 29) {
      walk->bad = true;
      return;
    }
    walk->take(DIST_EXTRA[distance]);
  }
}

void walk_stored(Walk* walk) {
  walk->pos = (walk->pos + 7) / 8 * 8;
  int length = walk->take(16);
  int complement = walk->take(16);
  if (length != (~complement & 0xFFFF)) walk->bad = true;
  for (int i = 0; i < length && !walk->bad; ++i) walk->take(8);
}

void walk_fixed(Walk* walk) {
  int lengths[288];
  for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  int distances[30];
  for (int& length : distances) length = 5;
  decode_codes(walk, make_code(lengths, 288, FIXED_LITLEN_LOOKUP_BITS),
               make_code(distances, 30, FIXED_DIST_LOOKUP_BITS));
}

void walk_dynamic(Walk* walk) {
  int literal_count = 257 + walk->take(5);
  int distance_count = 1 + walk->take(5);
  int length_count = 4 + walk->take(4);
  if (literal_count > 286 || distance_count > 30) {
    walk->bad = true;
    return;
  }
  int code_lengths[19] = {};
  for (int j = 0; j < length_count; ++j) code_lengths[CODE_LENGTH_ORDER[j]] = walk->take(3);
  Code length_code = make_code(code_lengths, 19, CODE_LENGTH_LOOKUP_BITS);
  int lengths[286 + 30] = {};
  int total = literal_count + distance_count, previous = 0;
  for (int index = 0; index < total && !walk->bad;) {
    int symbol = decode(walk, length_code);
    int repeat = 1, value = symbol;
    if (symbol == 16) {
      repeat = 3 + walk->take(2);
      value = previous;
    } else if (symbol == 17) {
      repeat = 3 + walk->take(3);
      value = 0;
    } else if (symbol == 18) {
      repeat = 11 + walk->take(7);
      value = 0;
    }
    if (symbol < 0 || index + repeat > total) {
      walk->bad = true;
      return;
    }
    for (int i = 0; i < repeat; ++i) lengths[index++] = value;
    previous = value;
  }
  decode_codes(walk, make_code(lengths, literal_count, LITLEN_LOOKUP_BITS),
               make_code(lengths + literal_count, distance_count, DIST_LOOKUP_BITS));
}

}  // namespace

bool count_requested_bytes(const Bytes& stream, size_t* requested, bool* ambiguous) {
  Walk walk{stream};
  bool last = false;
  while (!last && !walk.bad) {
    last = walk.take(1) != 0;
    int type = walk.take(2);
    if (type == 0) walk_stored(&walk);
    else if (type == 1) walk_fixed(&walk);
    else if (type == 2) walk_dynamic(&walk);
    else walk.bad = true;
  }
  if (walk.bad) return false;
  *requested = (walk.reach_low + 7) / 8;
  *ambiguous = (walk.reach_high + 7) / 8 != *requested;
  return true;
}
