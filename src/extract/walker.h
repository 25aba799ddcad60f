// Archive walker: reads the archive front to back, one record at a time, and hands each
// local entry to entry extraction or passes it over.
#pragma once

#include "platform/platform.h"

void assemble_signatures();
// Reads a record that is kept whole on one volume; at the end of a volume of a spanned set
// it is read again from the next volume's start. Short: fail_read(code_short) outside a
// set, fail_read(code_next_volume) on the next volume.
void read_record_head(void* dest, UINT size, int code_short, int code_next_volume);
void walk_archive();
void read_local_entry();
void skip_central_header();
void read_end_record();
