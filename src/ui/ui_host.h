// Test-side controls of the user interface's host stand-ins (ui_host.cpp). Host build only.
#pragma once

#include "platform/platform.h"

// poll_abort answers from this queue (false once it is empty) and counts its calls; the
// main dialog and the password prompt run the given hooks (none: the dialog ends at once,
// the prompt answers true). host_reset() clears all of it.
void host_push_abort(bool answer);
int host_poll_calls();
typedef void (*HostDialogHook)(void* template_block);
void host_set_dialog_hook(HostDialogHook hook);
typedef bool (*HostPasswordHook)(HWND owner);
void host_set_password_hook(HostPasswordHook hook);
int host_meter_class_registrations();
