// Windows' way of writing options: /name for --name (/q and /h for -q and -h, /? for
// --help), with a value after = or :, as /level:9 or /folder=C:\Out. A word is taken as
// an option only where it cannot be a path: its name holds no further slash or back
// slash and is one of the builder's options; /data/out and /setup stay operands.
#pragma once

#include <string>
#include <vector>

enum OptionKind { NOT_AN_OPTION, OPTION_ALONE, OPTION_WITH_VALUE };

// The words of argv after the program's name, those in the slash form written as the
// dashed options they stand for when `slashes` (make-sfx.exe); the words after "--", and
// the value that follows an option taking one, are left as they are. `kind` says what a
// dashed name ("--auto") is.
std::vector<std::string> dashed_words(int argc, char** argv, bool slashes,
                                      OptionKind (*kind)(const std::string& name));
