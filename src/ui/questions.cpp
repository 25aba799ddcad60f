// The run's questions (extract/questions.h): message boxes over the dialog, or in silent
// mode the answers that need nobody. A kept file is reported;
// a disk prompt ends the run with its text, as nobody can insert the disk.
#include "extract/questions.h"

#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/silent_report.h"

// Nobody can insert a disk in silent mode: the prompt's text is the failure.
static void fail_if_silent(const char* text) {
  if (app.silent) fail_as(EXIT_UNEXPECTED_END, text);
}

bool ask_replace_file(const char* path, TextCode code) {
  char text[MESSAGE_BUFFER_SIZE];
  // Silent mode has nobody to ask: the existing file stays, and the caller's exit code says so.
  wsprintfA(text, message_text(app.silent ? MSG_KEPT_FILE : MSG_OVERWRITE), path);
  if (app.silent) {
    report_text(text);
    return false;
  }
  int answer = show_message_box(app.main_window, text, MB_YESNOCANCEL, code);
  if (answer == IDCANCEL) fail_silently(UNWIND_CANCEL);
  return answer == IDYES;
}

bool ask_unlabelled_disk(const char* text) {
  fail_if_silent(text);
  int answer = show_message_box(app.main_window, text, MB_ICONQUESTION | MB_ABORTRETRYIGNORE,
                                TEXT_UTF8);
  if (answer == IDABORT) fail_silently();
  return answer == IDIGNORE;
}

void ask_insert_disk(const char* text) {
  fail_if_silent(text);
  if (!ask_ok_cancel(text)) fail_silently();
}
