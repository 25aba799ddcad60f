// Silent mode's reports. No window may appear, so a failure's text, a kept file and the
// run's result go to the standard error the parent handed over (a console, a pipe or a
// file) or, when there is none, to the parent's console, and to the log file that /log:
// names. Texts are written as they are held: ANSI, or UTF-8 when they name a UTF-8 entry.
// Each line of the log starts with the local time, "YYYY-MM-DD hh:mm:ss ".
#pragma once

void report_text(const char* text);
// A line for the log alone (start, the program run, the end); nothing without /log:.
void log_event(const char* text);
