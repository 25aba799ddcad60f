// Silent mode's run: the extraction without the dialog. Every question has its fixed
// answer (README.md, "Silent mode"), and the result goes to the console and the log.
#pragma once

// Unpacks into unzip_folder (or the default folder) and reports the result; sets
// exit_code. A failure unwinds to startup_frame after its report.
void run_silent();
