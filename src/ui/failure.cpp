// How a failure reaches the user (base/error_frame.h): an error box over the dialog, or
// in silent mode, where no window may appear, the console and the log.
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/silent_report.h"

void show_failure(const char* text, TextCode code) {
  if (app.silent)
    report_text(text);
  else
    show_message_box(app.main_window, text, MB_ICONERROR, code);
}
