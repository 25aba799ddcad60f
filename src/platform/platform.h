// The one door to Win32. Code outside this folder includes this header and calls the
// platform by its Win32 names; the Win32 build gets the real calls, the host build gets
// the stand-ins of host_win32.h (POSIX files with Windows path rules, recorded boxes).
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif
// CNG's types and constants; its calls are looked up in bcrypt.dll, never imported.
#include <bcrypt.h>
// SetFileTime takes the HANDLE behind an HFILE.
#define HFILE_TO_HANDLE(h) ((HANDLE)(intptr_t)(h))
#else
#include "platform/host_win32.h"
#endif

#include <stddef.h>
#include <stdint.h>
