// Archive walker: reads the archive front to back, one record at a time, and hands each
// local entry to entry extraction or passes it over.
#pragma once

#include "platform/platform.h"

void assemble_signatures();
void walk_archive();
void read_local_entry();
void skip_central_header();
void read_end_record();
