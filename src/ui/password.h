// The password prompt without its window: when to ask, the template it is built from at
// every prompt, and what OK does with the typed text. The window procedure itself is in
// password_dialog_win32.cpp; the host build tests everything here.
#pragma once

#include "platform/platform.h"

enum {
  PASSWORD_FIELD_SIZE = 255,  // at most 254 typed characters are read, terminator included
};

// Shown when the prompt's work buffer cannot be had; not a numbered message.
extern const char NO_MEMORY_FOR_RESOURCES_TEXT[];

// True when the Unzip command may go on: no password is needed, or one was confirmed (or
// the dialog could not be created). Out of memory for the template ends the program.
bool prompt_password(HWND owner);
// The OK button: reads field 402 of `dialog` and makes it the password. False when the
// dialog must stay open: the field is empty, or no block could hold the new password (the
// previous one is gone by then).
bool accept_password(HWND dialog);
