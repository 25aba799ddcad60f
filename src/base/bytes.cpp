/*
 * Byte loops standing in for memcpy, memcmp, memset and strlen, and little-endian readers that
 * build each wider field from two narrower reads.
 */
#include "base/bytes.h"

// Copies forward one byte at a time, so overlapping ranges copy correctly only when dest lies
// below src.
void* byte_copy(void* dest, const void* src, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  while (n--) *d++ = *s++;
  return dest;
}

// Reports equality only, never an ordering; n of 0 gives 0.
int byte_compare(const void* a, const void* b, uint32_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (; n; --n)
    if (*x++ != *y++) return 1;
  return 0;
}

void byte_fill(void* dest, int value, uint32_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  while (n--) *d++ = static_cast<uint8_t>(value);
}

uint32_t text_length(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Low half first: bytes 01 02 03 04 give 0x04030201.
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }

uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
