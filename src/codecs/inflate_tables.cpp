// Huffman lookup tables for the inflater: canonical code lengths become multi-level
// tables. The first-level table is indexed by the next l input bits; a code longer than
// that goes through a link entry to a sub-table indexed by the following bits. All the
// tables of one code sit in one allocation, first-level table first, and a link names its
// sub-table by its index from there: entries stay 4 bytes, so a dynamic block's tables
// stay small in the cache and cheap to fill. Incomplete codes are completed with dummy
// codes of the longest length, which become OP_INVALID entries: every bit pattern has an
// entry.
#include "codecs/inflate_internal.h"


const uint16_t MASK_BITS[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
const uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
// Symbols 257-285, then 286 and 287, which only the fixed code assigns.
const uint16_t LENGTH_BASE[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int32_t LITLEN_LOOKUP_BITS = 10;
const int32_t DIST_LOOKUP_BITS = 8;

namespace {

// What the generation walk keeps per table level.
struct TableLevel {
  uint32_t start;  // index of the table's first entry
  uint32_t size;   // entries
  uint32_t code;   // the code when the table was opened
};

// A code's lengths, sorted and counted, and what its entries say.
struct CodeShape {
  uint32_t count[MAX_CODE_BITS + 1];  // codes of each length, dummy codes included
  uint16_t sorted[MAX_SYMBOLS];       // symbols in canonical order
  uint32_t symbols;                   // real (not dummy) codes
  int32_t kmin, g, l;                 // shortest and longest length, first-level width
  uint32_t s;                         // first symbol with a base and extra bits
  const uint16_t* base;
  const uint8_t* extra;
};

// Widens a new sub-table while the codes of the following lengths still leave room in
// it, so that short runs of long codes do not each need a table of their own.
uint32_t sub_table_width(const uint32_t* count, int32_t w, uint32_t j, uint32_t z,
                         uint32_t codes_left) {
  if ((1u << j) <= codes_left || j >= z) return j;
  uint32_t f = (1u << j) - codes_left;  // free slots at width j
  for (;;) {
    if (++j == z) break;
    f <<= 1;
    if (f <= count[w + j]) break;
    f -= count[w + j];
  }
  return j;
}

// The generation walk: visits the codes in canonical order, opening tables as it goes.
// With `root` null it only sums their sizes; otherwise it fills them and their links.
// Answers the entries of all the tables. The tables of level i number at most 2^(i*l)
// and span the codes below one prefix, so together they hold at most 2^(g+1) - 2 entries
// (g <= 15): every index fits a link's 16 bits.
uint32_t walk_codes(const CodeShape& c, HuffEntry* root) {
  TableLevel level[MAX_CODE_BITS + 1];
  uint32_t total = 0;
  uint32_t code = 0;  // bit-reversed: the code's first bit in bit 0
  int32_t h = -1;     // current level
  int32_t l = c.l;
  int32_t w = -l;     // code bits resolved by the levels above the current one
  uint32_t next_symbol = 0;
  HuffEntry entry = {};
  for (int32_t k = c.kmin; k <= c.g; ++k) {
    for (uint32_t a = c.count[k]; a-- > 0;) {
      while (k > w + l) {
        ++h;
        w += l;
        uint32_t z = uint32_t(c.g - w < l ? c.g - w : l);
        uint32_t j = sub_table_width(c.count, w, uint32_t(k - w), z, a + 1);
        level[h] = {total, 1u << j, code};
        if (h > 0 && root) {
          HuffEntry& link = root[level[h - 1].start + (code >> (w - l))];
          link.op = uint8_t(OP_LINK + j);
          link.bits = uint8_t(l);
          link.value = uint16_t(total);
        }
        total += 1u << j;
      }

      if (root) {
        entry.bits = uint8_t(k - w);
        if (next_symbol >= c.symbols) {
          entry.op = OP_INVALID;  // value stays that of the entry before
        } else {
          uint32_t v = c.sorted[next_symbol++];
          if (v < c.s) {
            entry.op = v < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
            entry.value = uint16_t(v);
          } else {
            entry.op = uint8_t(c.extra[v - c.s]);
            entry.value = c.base[v - c.s];
          }
        }
        HuffEntry* table = root + level[h].start;
        for (uint32_t i = code >> w; i < level[h].size; i += 1u << (k - w)) table[i] = entry;
      }

      uint32_t b = 1u << (k - 1);
      while (code & b) {
        code ^= b;
        b >>= 1;
      }
      code |= b;

      while ((code & ((1u << w) - 1)) != level[h].code) {
        --h;
        w -= l;
      }
    }
  }
  return total;
}

}  // namespace

int build_huffman_table(const uint16_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                        const uint8_t* extra, HuffEntry** table, int32_t* width) {
  CodeShape c;
  uint32_t* count = c.count;
  for (uint32_t i = 0; i <= MAX_CODE_BITS; ++i) count[i] = 0;
  for (uint32_t i = 0; i < n; ++i) count[lengths[i]]++;
  *table = nullptr;
  if (count[0] == n) {
    *width = 0;
    return HUFF_OK;
  }

  int32_t kmin = 1, g = MAX_CODE_BITS;
  while (count[kmin] == 0) ++kmin;
  while (count[g] == 0) --g;
  int32_t l = *width;
  if (l < kmin) l = kmin;
  if (l > g) l = g;
  *width = l;

  // Kraft test; the unused patterns at the longest length become dummy codes.
  int32_t y = 1 << kmin;
  for (int32_t len = kmin; len < g; ++len) {
    y -= int32_t(count[len]);
    if (y < 0) return HUFF_OVERSUBSCRIBED;
    y <<= 1;
  }
  y -= int32_t(count[g]);
  if (y < 0) return HUFF_OVERSUBSCRIBED;
  count[g] += uint32_t(y);

  // Symbols sorted by length, in increasing order within a length (canonical order).
  uint32_t offset[MAX_CODE_BITS + 1];
  offset[1] = 0;
  for (int32_t len = 1; len < g; ++len) offset[len + 1] = offset[len] + count[len];
  c.symbols = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (lengths[i] != 0) {
      c.sorted[offset[lengths[i]]++] = uint16_t(i);
      ++c.symbols;
    }
  c.kmin = kmin;
  c.g = g;
  c.l = l;
  c.s = s;
  c.base = base;
  c.extra = extra;

  uint32_t entries = walk_codes(c, nullptr);
  HuffEntry* root = static_cast<HuffEntry*>(LocalAlloc(LMEM_ZEROINIT, entries * sizeof(HuffEntry)));
  if (!root) return HUFF_NO_MEMORY;
  walk_codes(c, root);
  *table = root;
  return (y != 0 && g != 1) ? HUFF_INCOMPLETE : HUFF_OK;
}

int free_huffman_table(HuffEntry* table) {
  if (table) LocalFree(table);
  return 0;
}
