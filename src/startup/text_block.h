// The builder's text block and the command-line switches.
#pragma once

#include "base/limits.h"
#include "platform/platform.h"

void read_text_block();
// With CF_RUN: cuts the tail at a "--" word; what follows it becomes app.run_arguments.
void take_run_arguments(char* command_tail);
// "-info" as a word of its own: at the start or after a space, at the end or before one.
bool has_info_switch(const char* command_tail);
// SILENT as the first switch (or the builder's CF_SILENT), with its options and folder;
// read before anything can fail, so that no failure shows a window. Sets app.silent.
void read_silent_switches(char* command_tail);
// The first switch AUTO or NOAUTO and its folder, or the folder read_silent_switches found.
void parse_switches(char* command_tail);
