// Entry extraction: the life of one entry once its container has described it (ext.entry,
// ext.entry_name, ext.data_left; extract_state.h) and hands its packed bytes to the input
// reader: name rules, output path, folders, the overwrite question, decoding into the
// sink, the CRC or authentication check, the file time, the count and the meter, and
// removing a file that did not come out whole. Nothing here knows the container's
// headers; the ZIP walker (walker.cpp) feeds it.
#pragma once

#include "platform/platform.h"

// Refuses (does not return) a stored name that is empty, would lead outside unzip_folder
// or names a stream or a device (base/name_rules.h).
void check_entry_name();
bool join_entry_path();
bool create_folders();
bool confirm_overwrite();
// An entry before its data: a folder entry's folders are made, with the folders on the
// way; a file entry gets its path under unzip_folder, the folders on the way and the
// overwrite question. False when an existing file is kept: the container then passes
// over the entry's data (as it does over a folder's).
bool open_entry(bool is_folder);
// Writes the current entry's file; one whose CRC does not match is removed and the run
// fails naming it.
void extract_entry();
// Ends the current entry's file: written whole (`fault` 0), it gets its time and is
// closed; otherwise the run fails with the message `fault` names (the file is removed).
void settle_entry(int fault);
// Stored data: the reader's bytes to the sink as they are.
void copy_stored_data();
// The same, but a CRC that does not match only removes the file and answers false, so
// that the entry can be written again another way (another form of the password).
bool try_extract_entry();
// Closes and deletes the file being written, if any: a file that a failure, an abort or
// its CRC cut short must not stay behind looking whole. A file the run did not open (one
// the user kept at the overwrite question) is never touched.
void discard_output();
void create_output();
void set_entry_time();
// Gives `file` the DOS date and time as its times (none when they name no date).
void set_file_time(HFILE file, WORD dos_date, WORD dos_time);
