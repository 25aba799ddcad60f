// Integrity checks of the program's own file, run by start-up in a fixed order.
#pragma once

#include "platform/platform.h"

// The PE headers as the stub reads them: the DOS header's pointer e_lfanew, then the PE
// signature and COFF file header (24 bytes), then the optional header, 224 bytes in a
// PE32 image and 240 in a PE32+ image. AddressOfEntryPoint sits at the same place in both.
enum {
  DOS_HEADER_SIZE = 64,
  E_LFANEW_OFFSET = 60,
  PE_OPTIONAL_SIZE_OFFSET = 20,  // SizeOfOptionalHeader, from the PE signature
  PE_MAGIC_OFFSET = 24,          // the optional header's magic, from the PE signature
  PE_ENTRY_POINT_OFFSET = 40,    // AddressOfEntryPoint, from the PE signature
  PE_MAGIC_END = 26,             // bytes needed to tell the two formats apart
  PE32_HEADERS_SIZE = 248,
  PE32_PLUS_HEADERS_SIZE = 264,
  PE32_PLUS_MAGIC = 0x20B,
};

// Length of the signature, file header and optional header from their first
// PE_MAGIC_END bytes: 264 for a PE32+ image whose optional header has its standard
// size, 0 for a PE32+ magic with any other size (the headers lie), 248 otherwise.
uint32_t pe_headers_size(const uint8_t* pe);

void check_header_crc();
// 0, or e_lfanew + the PE headers' length when CF_CRC_AFTER_HEADERS is set; `head` is
// the file's start, `available` its length in bytes. Headers that lie or reach past
// `available` answer more than `available`, which the caller treats as damage.
uint32_t crc_start_offset(const uint8_t* head, uint32_t available);
void probe_end_record();
bool check_entry_point();
