// Little-endian field access and alignment for the PE and ZIP records the builder edits.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

typedef std::vector<uint8_t> Bytes;

inline uint16_t get16(const Bytes& b, uint64_t at) {
  // Expects at + 1 within b; the bytes are promoted to int before the shift.
  return uint16_t(b[at] | (b[at + 1] << 8));
}

inline uint32_t get32(const Bytes& b, uint64_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

inline uint64_t get64(const Bytes& b, uint64_t at) {
  // The low 32-bit word comes first, as little-endian order lays it out.
  return uint64_t(get32(b, at)) | (uint64_t(get32(b, at + 4)) << 32);
}

inline void put16(Bytes& b, uint64_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

inline void put32(Bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void put64(Bytes& b, uint64_t at, uint64_t v) {
  put32(b, at, uint32_t(v));
  put32(b, at + 4, uint32_t(v >> 32));
}

inline void append16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

inline void append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Rounds up to a multiple of a non-zero alignment: align_up(13, 8) is 16 and align_up(16, 8) stays
// 16.
inline uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// True when `b` holds `len` bytes from `at` on.
inline bool has_bytes(const Bytes& b, uint64_t at, uint64_t len) {
  // Comparing at first and then len against size - at keeps both sides from wrapping, where at +
  // len could overflow.
  return at <= b.size() && len <= b.size() - at;
}

inline bool bytes_equal(const Bytes& b, uint64_t at, const uint8_t* what, size_t len) {
  return has_bytes(b, at, len) && memcmp(b.data() + at, what, len) == 0;
}
