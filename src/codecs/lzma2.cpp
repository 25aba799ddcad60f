// LZMA2: a stream of chunks, each opened by a control byte.
//   0x00        the end of the stream
//   0x01        a stored chunk after a dictionary reset
//   0x02        a stored chunk
//   0x03-0x7F   invalid
//   0x80-0xFF   an LZMA chunk; bits 5-6 say what it resets first: 0 nothing, 1 the state,
//               2 the state with new properties, 3 those and the dictionary; bits 0-4 are
//               bits 16-20 of its unpacked size less one
// A stored chunk then gives its size less one (16 bits, big-endian); an LZMA chunk its
// unpacked size's low 16 bits and its packed size less one, then the properties byte
// when it sets new ones, then its own range-coded data of exactly that packed size.
// The stream must start with a dictionary reset, and the first LZMA chunk after one must
// set properties; lc + lp is at most 4.
#include "codecs/lzma_internal.h"

namespace {

const uint32_t MAX_LC_LP = 4;
const uint8_t MAX_DICTIONARY_PROPERTY = 40;  // 40 stands for 4 GiB less one
const uint8_t CONTROL_END = 0x00, CONTROL_STORED_RESET = 0x01, CONTROL_STORED = 0x02;
const uint8_t CONTROL_LZMA = 0x80, CONTROL_STATE_RESET = 0xA0, CONTROL_NEW_PROPERTIES = 0xC0,
              CONTROL_DICTIONARY_RESET = 0xE0;
const uint32_t RANGE_CODER_START = 5;

// A big-endian 16-bit field plus one; 0 when the input ended.
uint32_t take_size16() {
  uint8_t high, low;
  if (!take_byte(&high) || !take_byte(&low)) return 0;
  return (uint32_t(high) << 8 | low) + 1;
}

int lzma_chunk(uint8_t control, bool* need_properties, uint64_t* left) {
  uint32_t unpacked_low = take_size16();
  uint32_t packed = take_size16();
  if (!unpacked_low || !packed) return UNLZMA_BAD_DATA;
  uint32_t unpacked = (uint32_t(control & 0x1F) << 16) + unpacked_low;
  if (control >= CONTROL_NEW_PROPERTIES) {
    uint8_t properties;
    if (!take_byte(&properties) || !set_properties(properties, MAX_LC_LP)) return UNLZMA_BAD_DATA;
    *need_properties = false;
  } else if (*need_properties) {
    return UNLZMA_BAD_DATA;
  } else if (control >= CONTROL_STATE_RESET) {
    reset_state();
  }
  if (unpacked > *left || packed < RANGE_CODER_START || !start_range_coder())
    return UNLZMA_BAD_DATA;
  uint64_t taken = 0;
  int result = decode_lzma_run(unpacked, false, &taken);
  if (result != UNLZMA_OK) return result;
  // The chunk's range coder ends flushed, exactly at its packed size.
  if (lzma.code != 0 || taken != packed - RANGE_CODER_START) return UNLZMA_BAD_DATA;
  *left -= unpacked;
  return UNLZMA_OK;
}

int lzma2_chunks(uint64_t size) {
  bool need_dictionary = true, need_properties = true;
  uint64_t left = size;
  for (;;) {
    uint8_t control;
    if (!take_byte(&control)) return UNLZMA_BAD_DATA;
    if (control == CONTROL_END) break;
    if (control == CONTROL_STORED_RESET || control >= CONTROL_DICTIONARY_RESET) {
      reset_dictionary();
      need_dictionary = false;
      need_properties = true;
    } else if (need_dictionary) {
      return UNLZMA_BAD_DATA;
    }
    int result;
    if (control >= CONTROL_LZMA) {
      result = lzma_chunk(control, &need_properties, &left);
    } else if (control > CONTROL_STORED) {
      return UNLZMA_BAD_DATA;
    } else {
      uint32_t stored = take_size16();
      if (!stored || stored > left) return UNLZMA_BAD_DATA;
      result = copy_stored(stored);
      left -= stored;
    }
    if (result != UNLZMA_OK) return result;
  }
  return size == UNLZMA_SIZE_UNKNOWN || left == 0 ? UNLZMA_OK : UNLZMA_BAD_DATA;
}

}  // namespace

int unlzma2_stream(uint8_t dictionary_property, uint64_t size) {
  if (dictionary_property > MAX_DICTIONARY_PROPERTY) return UNLZMA_BAD_DATA;
  uint64_t dictionary = dictionary_property == MAX_DICTIONARY_PROPERTY
                            ? 0xFFFFFFFFu
                            : uint64_t(2 | (dictionary_property & 1))
                                  << (dictionary_property / 2 + 11);
  int result =
      prepare_window(dictionary, size, LITERAL + (uint32_t(LITERAL_CODER_SIZE) << MAX_LC_LP));
  if (result != UNLZMA_OK) return result;
  result = lzma2_chunks(size);
  flush_output();
  if (result == UNLZMA_OK && input_left()) result = UNLZMA_BAD_DATA;
  return result;
}
