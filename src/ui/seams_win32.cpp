// Commands whose full behaviour comes later. Each does the least that keeps the dialog
// honest: no default folder (the field stays empty), and buttons that do nothing.
#include "ui/ui.h"
#include "ui/ui_win32.h"

bool default_folder(char*) { return false; }

void show_help() {}

void show_about() {}

bool run_archiver() { return false; }
