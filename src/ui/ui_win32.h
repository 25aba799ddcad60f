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
// The dialogs are Unicode windows where Windows has them (the NT family), so that a text
// in any language is kept and read back as set; Windows 95 and 98 get ANSI ones. A
// dialog template is the same for both.
// The sender's texts for the keys first..end - 1 (KEY_FOLDER_LABEL and on) on their
// controls, and the dialogs grown so that each text fits whole (dialog_texts_win32.cpp).
void apply_control_texts(HWND dialog, int first, int end);
void fit_main_dialog(HWND dialog);
void fit_password_dialog(HWND dialog);
INT_PTR run_dialog_template(const void* template_block, HWND owner, DLGPROC procedure);

enum {
  INTRO_NAME_LIMIT = 24,      // longer file names are called "this self-extractor file"
  FOLDER_FIELD_LIMIT = 260,   // characters the folder field accepts
  DIALOG_TEXT_SIZE = FOLDER_TEXT_CAPACITY + 60,  // intro, title and result texts, whole
                                               // file name included
};
