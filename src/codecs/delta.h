// The delta filter (7z method 03; the same as xz's delta filter): each byte was stored as
// its difference from the byte `distance` places before it (1 to 256), which suits
// sampled data such as uncompressed audio or images. Decoding adds them back, in place,
// chunk by chunk, with the last 256 bytes carried in the state.
//
// Use: DeltaState s; if (!delta_start(&s, props, props_size)) -> damaged; then
// delta_decode(&s, data, size) on each chunk of the coder's input, in order.
#pragma once

#include <stdint.h>

struct DeltaState {
  uint8_t history[256];  // the last 256 output bytes, history[pos - 1] the newest
  uint8_t pos;           // where the next output byte goes in history, modulo 256
  uint16_t distance;     // 1 to 256
};

// The coder's properties: one byte, the distance minus 1. False for any other size.
bool delta_start(DeltaState* s, const uint8_t* properties, uint32_t size);
void delta_decode(DeltaState* s, uint8_t* data, uint32_t size);
