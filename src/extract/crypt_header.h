// The encryption header of an entry and the password forms tried on it.
#pragma once

#include "platform/platform.h"

// The forms of the password (ui/password.h): what the user typed in UTF-8, and in the
// ANSI code page where that differs.
enum CryptForm { CRYPT_FORM_UTF8 = 1, CRYPT_FORM_ANSI = 2 };

// Reads the current entry's encryption header (an AES entry's salt and verifier) and
// answers the forms whose check byte (verifier) matches, as CryptForm bits (0: none, or no
// password); the keys are left ready for the entry's data under the UTF-8 form when it
// matches, else under the ANSI one.
int crypt_read_header();
// Writes the current encrypted entry with the form of the password that opens it; false,
// with nothing of its data read, when no form passes the check byte.
bool extract_encrypted_entry();
