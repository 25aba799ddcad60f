// The password prompt without its window: when to ask, the template it is built from at
// every prompt, and what OK does with the typed text. The window procedure itself is in
// password_dialog_win32.cpp; the host build tests everything here.
#pragma once

#include "platform/platform.h"

enum {
  PASSWORD_FIELD_SIZE = 255,  // at most 254 typed UTF-16 units are read, terminator included
  // The typed text in UTF-8 (at most 3 bytes a unit) and in the ANSI code page (at most 2).
  PASSWORD_UTF8_SIZE = 3 * (PASSWORD_FIELD_SIZE - 1) + 1,
  PASSWORD_ANSI_SIZE = 2 * (PASSWORD_FIELD_SIZE - 1) + 1,
};

// Shown when the prompt's work buffer cannot be had; not a numbered message.
extern const char NO_MEMORY_FOR_RESOURCES_TEXT[];

// True when the Unzip command may go on: no password is needed, or one was confirmed (or
// the dialog could not be created). Out of memory for the template ends the program.
bool prompt_password(HWND owner);
// The OK button: reads field 402 of `dialog` in Unicode and makes it the password, in
// UTF-8 and, where that differs, in the ANSI code page: archives are encrypted with the
// one or the other, and the walker tries both. False when the dialog must stay open: the
// field is empty, or no block could hold the new password (the previous one is gone by
// then).
bool accept_password(HWND dialog);
// Makes `typed` (at most PASSWORD_FIELD_SIZE units with the terminator) the password in
// both forms, as OK in the prompt does; also for silent mode's /password:. False when no
// block could hold it.
bool keep_password(const WCHAR* typed);
