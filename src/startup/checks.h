// Integrity checks of the program's own file, run by start-up in a fixed order.
#pragma once

#include "platform/platform.h"

enum { PE_HEADERS_SIZE = 248, DOS_HEADER_SIZE = 64, E_LFANEW_OFFSET = 60 };

void check_header_crc();
// 0, or e_lfanew + 248 when CF_CRC_AFTER_HEADERS is set; `head` is the file's start,
// `available` its length in bytes.
uint32_t crc_start_offset(const uint8_t* head, uint32_t available);
void probe_end_record();
bool check_entry_point();
