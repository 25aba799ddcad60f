// Scripted stand-ins for the user interface on the host: tests decide whether the user
// aborts, what the dialog does and what the password prompt answers.
#include <deque>

#include "platform/host_control.h"
#include "ui/ui.h"
#include "ui/ui_host.h"

namespace {
std::deque<bool> aborts;
int poll_calls;
struct Click {
  bool pending, seen, confirmed;
  DWORD at, seen_at;
} click;
HostDialogHook dialog_hook;
HostPasswordHook password_hook;
int password_dialogs;
int registrations;
void reset_stand_ins() {
  aborts.clear();
  poll_calls = 0;
  click = Click();
  dialog_hook = nullptr;
  password_hook = nullptr;
  password_dialogs = 0;
  registrations = 0;
}

// host_reset() resets these too.
const bool reset_registered = (host_add_reset_hook(reset_stand_ins), true);

}  // namespace

void host_push_abort(bool answer) { aborts.push_back(answer); }
int host_poll_calls() { return poll_calls; }
void host_click_at(DWORD tick, bool confirmed) { click = Click{true, false, confirmed, tick, 0}; }
bool host_click_seen(DWORD* seen_at) {
  *seen_at = click.seen_at;
  return click.seen;
}
void host_set_dialog_hook(HostDialogHook hook) { dialog_hook = hook; }
void host_set_password_hook(HostPasswordHook hook) { password_hook = hook; }
int host_password_dialogs() { return password_dialogs; }
int host_meter_class_registrations() { return registrations; }

void register_meter_class(HINSTANCE) { ++registrations; }

void run_main_dialog(void* template_block) {
  if (dialog_hook) dialog_hook(template_block);
}

bool poll_abort() {
  ++poll_calls;
  // Ticks are compared as a difference, so a click scheduled across the wrap is seen too.
  if (click.pending && int32_t(host_tick() - click.at) >= 0) {
    click.pending = false;
    click.seen = true;
    click.seen_at = host_tick();
    return click.confirmed;
  }
  if (aborts.empty()) return false;
  bool answer = aborts.front();
  aborts.pop_front();
  return answer;
}

INT_PTR run_password_dialog(HWND owner, void* template_block) {
  ++password_dialogs;
  return password_hook ? password_hook(owner, static_cast<const uint8_t*>(template_block)) : 0;
}
