// Entry extraction: output path, folders, the overwrite question, decoding, time, CRC.
#pragma once

#include "platform/platform.h"

// Refuses (does not return) a stored name that is empty, would lead outside unzip_folder
// or names a stream or a device (base/name_rules.h).
void check_entry_name();
bool join_entry_path();
bool create_folders();
bool confirm_overwrite();
void extract_entry();
void create_output();
void set_entry_time();
