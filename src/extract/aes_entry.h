// WinZip AES entries (method 99): their AES extra field, the checks that make a broken
// one a damaged archive, the salt and verifier that take the encryption header's place,
// and the authentication code behind the data.
#pragma once

#include "platform/platform.h"

enum {
  METHOD_AES = 99,
  EXTRA_AES = 0x9901,
  AES_LARGEST_HEADER = 18,  // AES-256: 16 bytes of salt, 2 of verifier
};

// Takes the AES extra field of the current entry: version, strength and method into ext,
// unless the field is short or names anything unknown (ext.aes_version then stays 0).
void take_aes_field(const uint8_t* data, uint32_t size);
// Refuses as damaged (does not return) an AES entry that is not flagged encrypted, whose
// AES field is missing or broken, or whose data cannot hold salt, verifier and code; else
// marks the entry AES and its method becomes the one inside.
void check_aes_entry();
// Bytes of salt and verifier in front of the current AES entry's data.
uint32_t aes_header_size();
// Whether `password` opens the current AES entry, whose salt and verifier are `header`;
// its keys are then ready for the data. A system without CNG ends the run.
bool aes_opens(const char* password, const uint8_t* header);
// Once the entry's data is decoded: passes what the decoder left through the code, reads
// the code behind the data and answers whether it matches.
bool aes_code_matches();
