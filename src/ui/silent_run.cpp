// Silent mode's run. The folder gets the dialog's one check; the password is the one the
// /password: switch gave, or none, which the walker then refuses with its own text.
#include "ui/silent_run.h"

#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/silent_report.h"
#include "extract/driver.h"
#include "extract/extract_state.h"
#include "ui/folders.h"
#include "ui/ui.h"

void run_silent() {
  initial_folder(app.unzip_folder);
  if (app.test_only) app.unzip_folder[0] = '\0';  // a test run needs no folder
  if (!app.unzip_folder[0] && !app.test_only) fail_as(EXIT_COMMAND_LINE, message_text(MSG_NO_FOLDER));
  if (has_unsupported_chars(app.unzip_folder)) fail_as(EXIT_COMMAND_LINE, message_text(MSG_BAD_FOLDER_CHARS));
  char event[FOLDER_TEXT_CAPACITY + 20];
  wsprintfA(event, app.test_only ? "silent test run" : "silent run into %s", app.unzip_folder);
  log_event(event);
  ext.bytes_done = 0;
  ext.files_extracted = 0;
  progress_state.meter_visible = false;
  // The driver reports its own failures; a kept file leaves EXIT_KEPT_FILES behind.
  if (ExtractionDriver() != 0) return;
  format_run_end(app.message_buffer);
  report_text(app.message_buffer);
}
