// Commands whose full behaviour comes later. Each does the least that keeps the dialog
// honest: no prompt (an encrypted entry then stops the run with "No password
// specified"), no default folder (the field stays empty), and buttons that do nothing.
#include "ui/ui.h"
#include "ui/ui_win32.h"

bool prompt_password(HWND) { return true; }

bool default_folder(char*) { return false; }

void show_help() {}

void show_about() {}

bool run_archiver() { return false; }
