// Entry extraction: output path, folders, the overwrite question, decoding, time, CRC.
#pragma once

#include "platform/platform.h"

bool join_entry_path();
bool create_folders();
bool confirm_overwrite();
void extract_entry();
void create_output();
void set_entry_time();
