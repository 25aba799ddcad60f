// The builder's text block and the command-line switches.
#pragma once

#include "platform/platform.h"

enum { TEXT_BLOCK_CAPACITY = 1256 };

void read_text_block();
bool has_info_switch(const char* command_tail);
void parse_switches(char* command_tail);
