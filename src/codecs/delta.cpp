// The delta filter's decoder: each output byte is the input byte plus the output byte
// `distance` places before it (zeros before the stream's start), with the last 256
// output bytes kept in a ring so that chunks may end anywhere.
#include "codecs/delta.h"

bool delta_start(DeltaState* s, const uint8_t* properties, uint32_t size) {
  if (size != 1) return false;
  for (uint32_t i = 0; i < sizeof s->history; ++i) s->history[i] = 0;
  s->pos = 0;
  s->distance = uint16_t(properties[0] + 1);
  return true;
}

void delta_decode(DeltaState* s, uint8_t* data, uint32_t size) {
  uint8_t pos = s->pos;
  // uint8_t arithmetic wraps the ring; distance 256 reads the slot about to be written.
  uint8_t back = uint8_t(-s->distance);
  for (uint32_t i = 0; i < size; ++i, ++pos)
    s->history[pos] = data[i] = uint8_t(data[i] + s->history[uint8_t(pos + back)]);
  s->pos = pos;
}
