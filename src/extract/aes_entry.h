// WinZip AES entries (method 99): their AES extra field, the checks that make a broken
// one a damaged archive, the salt and verifier before the file is made, and the
// authentication code behind the data once it is written.
#pragma once

#include "platform/platform.h"

enum { METHOD_AES = 99, EXTRA_AES = 0x9901 };

// Takes the AES extra field of the current entry: version, strength and method into ext,
// unless the field is short or names anything unknown (ext.aes_version then stays 0).
void take_aes_field(const uint8_t* data, uint32_t size);
// Refuses (does not return) an AES entry that is not flagged encrypted, whose AES field is
// missing or broken, or whose data cannot hold salt, verifier and code; else the entry's
// method becomes the one inside.
void check_aes_entry();
// Reads salt and verifier and derives the entry's keys from the password (which the
// caller has made sure of): 1 when it fits, 0 when it is wrong. A system without CNG ends
// the run.
int aes_read_header();
// After the entry's file is closed: passes the data the decoder left through the code,
// reads the code and compares; a file whose code differs is removed and the run ends.
void finish_aes_entry();
