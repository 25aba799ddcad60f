// CRC-32 of the ZIP format. The byte-at-a-time step (one table lookup, one shift, two
// XORs) is the definition; crc32_update goes faster without changing a single result:
//   - slicing: more tables, filled at start-up into zero-initialised arrays so the image
//     carries none of them, fold several bytes per step with independent lookups: 16 on
//     64-bit machines (about 1.5 times as fast as 8 there), 8 in the 32-bit stub, whose
//     few registers would spill and whose file a larger loop would grow by a step;
//   - on x86 processors with carry-less multiply (both stubs and the host; CPUID decides
//     at start-up), long runs are folded 64 bytes at a time in four 128-bit lanes, and
//     the table step finishes the last four lanes and the tail. The tables stay the method
//     of processors without it and of short runs.
#include "codecs/crc32.h"

uint32_t Crc32Table[256];
uint32_t crc_running;
bool crc_carryless;

namespace {

const uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // reflected form of 0x04C11DB7
#if UINTPTR_MAX > 0xFFFFFFFFu
const int SLICES = 16;
#else
const int SLICES = 8;
#endif

// The table loop, the method of short runs and of processors without carry-less multiply,
// is compiled for speed in the size-optimised 64-bit stub: about 30% faster, for a few
// bytes. The 32-bit stub keeps those bytes; its processors fold all but short runs.
// (Clang, the host's compiler, has no per-function level and uses the file's.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define CRC_SPEED __attribute__((optimize("O2")))
#else
#define CRC_SPEED
#endif

// crc_slices[t][i]: the register after byte i followed by t zero bytes, from a zero
// register. crc_slices[0] is a copy of Crc32Table so the slicing loop indexes one array.
uint32_t crc_slices[SLICES][256];

inline uint32_t crc_byte_step(uint32_t r, uint8_t c) { return (r >> 8) ^ Crc32Table[(c ^ r) & 0xFF]; }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The four bytes of `word` looked up in the tables `top` down to top - 3.
inline uint32_t fold_word(uint32_t word, int top) {
  return crc_slices[top][word & 0xFF] ^ crc_slices[top - 1][(word >> 8) & 0xFF] ^
         crc_slices[top - 2][(word >> 16) & 0xFF] ^ crc_slices[top - 3][word >> 24];
}

CRC_SPEED uint32_t crc_sliced(uint32_t r, const uint8_t* p, uint32_t n) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  for (; n >= 16; n -= 16, p += 16)
    r = fold_word(load_le32(p) ^ r, 15) ^ fold_word(load_le32(p + 4), 11) ^
        fold_word(load_le32(p + 8), 7) ^ fold_word(load_le32(p + 12), 3);
#else
  for (; n >= 8; n -= 8, p += 8) r = fold_word(load_le32(p) ^ r, 7) ^ fold_word(load_le32(p + 4), 3);
#endif
  for (; n; --n) r = crc_byte_step(r, *p++);
  return r;
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#define CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>

namespace {

// Folding constants. A 128-bit lane holds 128 message bits, the first one in bit 0.
// Carrying a lane forward by D bits multiplies its low half by x^(D+64) and its high half
// by x^D (mod P); a carry-less multiply of bit-reflected operands yields the product times
// x, so each constant is x^(e-1) mod P, reflected into the top half of a 64-bit operand.
constexpr uint64_t x_power_mod(int e) {
  uint64_t r = 1;  // normal (unreflected) form, degree < 32
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}
constexpr uint64_t fold_constant(int e) {
  uint64_t v = x_power_mod(e - 1), reflected = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1ull << i)) reflected |= 1ull << (63 - i);
  return reflected;
}

const int LANE_BYTES = 16;
const int FOLD_BLOCK = 4 * LANE_BYTES;
const uint32_t FOLD_MINIMUM = 2 * FOLD_BLOCK;  // below this the tables are as fast

// Folding distance: 512 bits, a block of four lanes.
constexpr uint64_t K512_LOW = fold_constant(576), K512_HIGH = fold_constant(512);

__attribute__((target("pclmul,sse2"))) inline __m128i fold_lane(__m128i lane, __m128i k) {
  // k: low 64 bits multiply the lane's low half, high 64 bits its high half.
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(lo, hi);
}

// Any n of at least FOLD_BLOCK.
__attribute__((target("pclmul,sse2"))) uint32_t crc_folded(uint32_t r, const uint8_t* p, uint32_t n) {
  const __m128i k512 = _mm_set_epi64x(int64_t(K512_HIGH), int64_t(K512_LOW));
  const __m128i* q = reinterpret_cast<const __m128i*>(p);
  // The register joins the message: XOR it into the first 32 message bits.
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi32_si128(int(r)));
  __m128i x1 = _mm_loadu_si128(q + 1);
  __m128i x2 = _mm_loadu_si128(q + 2);
  __m128i x3 = _mm_loadu_si128(q + 3);
  q += 4;
  n -= FOLD_BLOCK;
  for (; n >= uint32_t(FOLD_BLOCK); n -= FOLD_BLOCK, q += 4) {
    x0 = _mm_xor_si128(fold_lane(x0, k512), _mm_loadu_si128(q));
    x1 = _mm_xor_si128(fold_lane(x1, k512), _mm_loadu_si128(q + 1));
    x2 = _mm_xor_si128(fold_lane(x2, k512), _mm_loadu_si128(q + 2));
    x3 = _mm_xor_si128(fold_lane(x3, k512), _mm_loadu_si128(q + 3));
  }
  // The four lanes are an ordinary 64-byte message for a zero register; the tail after
  // them (under 64 bytes, none for the sink's whole pieces) follows through the tables.
  uint8_t last[FOLD_BLOCK];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last + 16), x1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last + 32), x2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last + 48), x3);
  r = crc_sliced(0, last, FOLD_BLOCK);
  return crc_sliced(r, reinterpret_cast<const uint8_t*>(q), n);
}

}  // namespace
#endif

// Every x86 processor the stubs run on answers CPUID leaf 1.
bool crc32_carryless_supported() {
#ifdef CRC_CARRYLESS
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  return (c & bit_PCLMUL) && (d & bit_SSE2);
#else
  return false;
#endif
}

uint32_t crc32_table_entry(int index) {
  uint32_t r = 0;
  uint32_t a = uint32_t(index);
  for (int bit = 0; bit < 8; ++bit) {
    r = ((r ^ a) & 1) ? (r >> 1) ^ CRC32_POLYNOMIAL : r >> 1;
    a >>= 1;
  }
  return r;
}

void crc32_build_table() {
  for (int i = 0; i < 256; ++i) Crc32Table[i] = crc_slices[0][i] = crc32_table_entry(i);
  for (int t = 1; t < SLICES; ++t)
    for (int i = 0; i < 256; ++i) crc_slices[t][i] = crc_byte_step(crc_slices[t - 1][i], 0);
  crc_carryless = crc32_carryless_supported();
}

void crc32_update(const uint8_t* data, uint32_t length) {
#ifdef CRC_CARRYLESS
  if (length >= FOLD_MINIMUM && crc_carryless) {
    crc_running = crc_folded(crc_running, data, length);
    return;
  }
#endif
  crc_running = crc_sliced(crc_running, data, length);
}
