// What the window code of the user interface shares among itself (Win32 only).
#pragma once

#include "platform/platform.h"
#include "ui/folders.h"

// The main dialog and its commands.
INT_PTR CALLBACK main_dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
void center_on_screen(HWND window);
// Sends LocaleDialogFont to control `id` of `dialog`, when the control exists.
void send_locale_font(HWND dialog, int id);
// The Unzip command: 1 when the password prompt was cancelled, 0 otherwise.
INT_PTR run_unzip(HWND dialog);
void browse_for_folder(HWND dialog);

enum {
  INTRO_NAME_LIMIT = 24,      // longer file names are called "this self-extractor file"
  FOLDER_FIELD_LIMIT = 260,   // characters the folder field accepts
  DIALOG_TEXT_SIZE = 320,     // intro, title and result texts, whole file name included
};
