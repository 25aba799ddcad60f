// The builder's text block and the command-line switches.
#pragma once

#include "base/limits.h"
#include "platform/platform.h"

void read_text_block();
bool has_info_switch(const char* command_tail);
void parse_switches(char* command_tail);
