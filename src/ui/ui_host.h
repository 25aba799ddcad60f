// Test-side controls of the user interface's host stand-ins (ui_host.cpp). Host build only.
#pragma once

#include "platform/platform.h"

// poll_abort answers from this queue (false once it is empty) and counts its calls; the
// main dialog and the password dialog run the given hooks (none: the main dialog ends at
// once, the password dialog answers 0, as after Cancel). The password hook sees the
// template the prompt unpacked and answers what DialogBoxIndirectParamW would; it types by
// SetDlgItemTextA or SetDlgItemTextW and presses OK by calling accept_password. host_reset() clears all of it.
void host_push_abort(bool answer);
int host_poll_calls();
// A click on the dialog at GetTickCount time `tick`: the first poll_abort at or after it
// (by host_tick()) answers `confirmed` and notes when it saw the click.
void host_click_at(DWORD tick, bool confirmed);
bool host_click_seen(DWORD* seen_at);
typedef void (*HostDialogHook)(void* template_block);
void host_set_dialog_hook(HostDialogHook hook);
typedef INT_PTR (*HostPasswordHook)(HWND owner, const uint8_t* template_block);
void host_set_password_hook(HostPasswordHook hook);
int host_password_dialogs();  // password dialogs run
int host_meter_class_registrations();
