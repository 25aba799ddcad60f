// Finding the stub's ConfigBlock and writing this self-extractor's values into it.
#pragma once

#include "make_sfx/bytes.h"
#include "make_sfx/pe_image.h"
#include "base/config_block.h"

// File offset of the stub's only ConfigBlock; refuses a stub with none or several.
uint64_t find_config_block(const Bytes& stub, const PeLayout& pe);

ConfigBlock read_config_block(const Bytes& image, uint64_t at);
void write_config_block(Bytes& image, uint64_t at, const ConfigBlock& block);

// The CRC-32 the stub computes over [start, archive_start) of its file, with the
// header_crc field counted as four zero bytes; start is 0, or e_lfanew + 248 with
// CF_CRC_AFTER_HEADERS.
uint32_t compute_header_crc(const Bytes& image, uint64_t block_at, const PeLayout& pe);
