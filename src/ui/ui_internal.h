// What the pieces of the user interface share among themselves (Win32 only).
#pragma once

#include "platform/platform.h"

// The main dialog and its commands.
INT_PTR CALLBACK main_dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void center_on_screen(HWND window);
// The Unzip command: 1 when the password prompt was cancelled, 0 otherwise.
INT_PTR run_unzip(HWND dialog);
void browse_for_folder(HWND dialog);

// Folder defaults and the one check the dialog makes on the folder text.
bool has_unsupported_chars(const char* text);
bool default_folder(char* destination);

// Help, About and the companion archiver.
void show_help();
void show_about();
bool run_archiver();  // true when the archiver was started

// Shown in place of message text when the folder cannot be used; not a numbered message.
extern const char UNSUPPORTED_FOLDER_TEXT[];

enum {
  INTRO_NAME_LIMIT = 24,      // longer file names are called "this self-extractor file"
  FOLDER_FIELD_LIMIT = 260,   // characters the folder field accepts
  DIALOG_TEXT_SIZE = 320,     // intro, title and result texts, whole file name included
};
