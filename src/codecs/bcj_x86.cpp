// The x86 branch converter's decoder. An E8 or E9 byte followed by a 32-bit value whose
// high byte is 00 or FF (a target within 16 MiB) was converted, unless the bytes just
// before it (prev_mask, one bit a byte for the last few E8/E9 bytes that were left as they
// were) suggest it is the middle of another instruction. A converted value also has its
// bytes checked again where earlier neighbours may have been mistaken for opcodes, which
// is what the inner loop undoes.
#include "codecs/bcj_x86.h"

namespace {

enum {
  INSTRUCTION = 5,  // opcode and 32-bit value
  // (prev_mask >> 1) & 7 may be followed by a conversion for 0, 1, 2 and 4 only.
  ALLOWED_MASKS = 0x17,
};

// Which byte of the value to check again, by the same three mask bits.
const uint8_t RECHECK_BYTE[8] = {0, 1, 2, 2, 3, 3, 3, 3};

bool near_byte(uint32_t b) { return b == 0 || b == 0xFF; }

}  // namespace

void bcj_x86_start(BcjX86State* s, uint32_t start_offset) {
  s->position = start_offset;
  s->prev_mask = 0;
  s->prev_pos = start_offset - INSTRUCTION;
}

uint32_t bcj_x86_decode(BcjX86State* s, uint8_t* data, uint32_t size) {
  if (size < INSTRUCTION) return 0;
  uint32_t base = s->position, mask = s->prev_mask, prev_pos = s->prev_pos;
  if (base - prev_pos > INSTRUCTION) prev_pos = base - INSTRUCTION;
  uint32_t i = 0;
  while (i <= size - INSTRUCTION) {
    uint8_t* p = data + i;
    if ((p[0] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    uint32_t here = base + i, gap = here - prev_pos;
    prev_pos = here;
    if (gap > INSTRUCTION)
      mask = 0;
    else
      while (gap--) mask = (mask & 0x77) << 1;
    uint32_t high = p[4];
    if (!near_byte(high) || !(ALLOWED_MASKS >> ((mask >> 1) & 7) & 1) || (mask >> 1) >= 0x10) {
      ++i;
      mask |= near_byte(high) ? 0x11 : 1;
      continue;
    }
    uint32_t value = p[1] | p[2] << 8 | p[3] << 16 | high << 24, target;
    for (;;) {
      target = value - (here + INSTRUCTION);
      if (!mask) break;
      uint32_t shift = 8 * RECHECK_BYTE[mask >> 1];
      if (!near_byte(uint8_t(target >> (24 - shift)))) break;
      value = target ^ ((1u << (32 - shift)) - 1);
    }
    // Bit 24 of the target sign-extends into the high byte: 00 or FF again.
    p[4] = uint8_t(0 - (target >> 24 & 1));
    p[3] = uint8_t(target >> 16);
    p[2] = uint8_t(target >> 8);
    p[1] = uint8_t(target);
    i += INSTRUCTION;
    mask = 0;
  }
  s->position = base + i;
  s->prev_mask = mask;
  s->prev_pos = prev_pos;
  return i;
}
