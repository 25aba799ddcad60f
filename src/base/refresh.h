// Bringing the dialog up to date at once: the status line, the meter and their paint.
// A run refreshes the window only now and then (ui/progress.cpp); every box that can come
// up during a run (a question, a failure, a disk prompt) calls this first, so that what
// the user sees behind the box is current. The user interface implements it; outside a
// run it does nothing.
#pragma once

void progress_refresh();
