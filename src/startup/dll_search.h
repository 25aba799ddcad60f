// Where the program lets the system look for DLLs it loads at run time.
#pragma once

#include "platform/platform.h"

enum { SYSTEM_LIBRARY_NAME_LIMIT = 16 };  // characters of a name for load_system_library

// Limits the DLL search of this process to the system folder, when the system can.
void restrict_dll_search();
// Loads `name` from the system folder by its full path; null when it is not there.
HMODULE load_system_library(const char* name);
