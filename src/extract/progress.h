// How a run shows how far it has got. Extraction calls these at fixed points and knows
// nothing of the dialog: the user interface implements them (ui/progress.cpp), and there
// alone it is decided what the status line and the meter show, and how often the window
// is refreshed and the message queue looked at (at most once per refresh period).
#pragma once

#include "base/refresh.h"

// A run starts: the first refresh is due at once.
void progress_run_started();
// The current entry's data is about to be written; its output path is in ext.display_name.
// The status line (or the meter) names it at the next refresh.
void progress_entry_started();
// After every piece passed on and at every entry's end: refreshes the window and looks at
// the message queue when the refresh period has passed. True when the user asked to abort
// and confirmed it.
bool progress_abort_requested();
