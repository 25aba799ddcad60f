// Output sink: decoded bytes collect in 2048-byte pieces; each full piece advances the
// progress, is folded into the entry's CRC, written and followed by an abort poll.
#pragma once

#include "platform/platform.h"

struct OutputSink {
  uint8_t* out_buffer;  // 2068 bytes, allocated at start-up
  uint8_t* out_pos;     // where the next byte goes
  int32_t out_count;    // bytes in the current piece, 0 to 2048
  uint8_t* out_end;     // memory_mode: end of the caller's buffer, set by the caller
  bool out_full;        // memory_mode: the stream had more bytes than the buffer holds
};

extern OutputSink sink;

void sink_flush();
void check_write(UINT written);
void show_status();
enum { STATUS_TEXT_SIZE = 292 };
void format_status(char* dest);
// bytes_done * 100 / total_uncompressed without overflow; 0 when the total is 0.
uint32_t meter_percentage();
