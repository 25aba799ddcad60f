// CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320): one table shared by the
// file checks, the entry checks and the decryption keys, and one running register.
#pragma once

#include "platform/platform.h"

extern uint32_t Crc32Table[256];
// Register of the computation under way; callers preset it and complement it at the end.
extern uint32_t crc_running;

uint32_t crc32_table_entry(int index);
// Fills Crc32Table (and any helper tables of the fast update) once at start-up, and sets
// crc_carryless where the processor can fold.
void crc32_build_table();
// Whether this processor has the carry-less multiply the folding method needs.
bool crc32_carryless_supported();
// Set: long runs are folded with carry-less multiplies; clear: the tables do everything.
// The tests and the fuzz target switch it to compare the two methods.
extern bool crc_carryless;
// Folds `length` bytes into crc_running.
void crc32_update(const uint8_t* data, uint32_t length);
