// How a run shows how far it has got. Extraction calls these at fixed points and knows
// nothing of the dialog: the user interface implements them (ui/progress.cpp), and there
// alone it is decided what the status line and the meter show, and how often the message
// queue is looked at.
#pragma once

// The current entry's data is about to be written; its output path is in ext.display_name.
void progress_entry_started();
// ext.bytes_done has grown by a piece.
void progress_advanced();
// A question is about to stop the run: the meter shows exactly how far it got, at once.
void progress_refresh();
// After every piece written: true when the user asked to abort and confirmed it.
bool progress_abort_requested();
