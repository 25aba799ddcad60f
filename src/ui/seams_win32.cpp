// Commands whose full behaviour comes later. Each does the least that keeps the dialog
// honest: buttons that do nothing.
#include "ui/ui.h"
#include "ui/ui_win32.h"

void show_help() {}

void show_about() {}

bool run_archiver() { return false; }
