// The process exit code: what a calling script learns about the run. Where Info-ZIP's
// unzip has a code of the same meaning, it is that code; README.md and `make-sfx --help`
// print this table.
#pragma once

enum ExitCode {
  EXIT_OK = 0,              // everything unpacked; also -info, and a session closed after a run
  EXIT_KEPT_FILES = 1,      // unpacked, but existing files were kept (in any mode)
  EXIT_ARCHIVE_ERROR = 2,   // an entry's data or an archive record is broken (CRC, AES code,
                            // header)
  EXIT_DAMAGED = 3,         // this file failed its integrity checks or is incomplete
  EXIT_NO_MEMORY = 4,       // not enough memory
  EXIT_COMMAND_LINE = 10,   // a wrong command line (no folder, a bad switch or folder)
  EXIT_DISK_FULL = 50,      // writing failed because the disk is full
  EXIT_UNEXPECTED_END = 51, // the archive ended early or could not be read; a missing disk
  EXIT_ENTRY_FAILED = 52,   // an entry could not be written: refused name, create or write failure
  EXIT_CANCELLED = 80,      // declined or cancelled by the user
  EXIT_UNSUPPORTED = 81,    // unsupported compression method or Windows version (AES without CNG)
  EXIT_BAD_PASSWORD = 82,   // the password is missing or wrong
  EXIT_RUN_FAILED = 90,     // the program to run after unpacking could not be started
};

// The code the process ends with. Failures set it where they are reported; the dialog sets
// it at each run.
extern int exit_code;
