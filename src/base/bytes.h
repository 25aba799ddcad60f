// Byte copy, compare, fill and text length: the stub links no C runtime, so these small
// loops stand in for memcpy and friends everywhere in the program.
#pragma once

#include <stdint.h>

void* byte_copy(void* dest, const void* src, uint32_t n);
int byte_compare(const void* a, const void* b, uint32_t n);  // 0 equal, 1 otherwise
void byte_fill(void* dest, int value, uint32_t n);
uint32_t text_length(const char* text);
// Little-endian fields of the archive's records.
uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);
uint64_t get64(const uint8_t* p);
