// Frames and the reporting helpers that unwind to them.
#include "base/error_frame.h"

#include "base/app_state.h"

const char APP_CAPTION[] = "Vellox Self-Extractor";
const char OUT_OF_MEMORY_TEXT[] = "not enough memory";
const char HEADER_CORRUPT_TEXT[] =
    "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

ErrorFrame startup_frame;
ErrorFrame extraction_frame;
bool dialog_phase;
int exit_code;
int failure_default = EXIT_DAMAGED;
void (*before_failure_box)();

static ErrorFrame* innermost;

void frame_push(ErrorFrame* frame) {
  frame->outer = innermost;
  frame->code = UNWIND_NONE;
  innermost = frame;
}

void frame_withdraw(ErrorFrame* frame) {
  if (innermost == frame) innermost = frame->outer;
}

void unwind_to_frame(int code) {
  ErrorFrame* target = innermost;
  // The only unwind that can reach startup_frame from inside the dialog would have to
  // cross the dialog manager's frames; ending the process here has the same effect
  // (no teardown) without doing so.
  if (target == nullptr || (target == &startup_frame && dialog_phase)) ExitProcess(exit_code);
  target->code = code;
  FRAME_JUMP(target->buffer);
}

void fail_as(int exit, const char* text, TextCode code) {
  if (before_failure_box) before_failure_box();
  exit_code = exit;
  show_failure(text, code);
  unwind_to_frame(UNWIND_ERROR);
}

void fail_with(const char* text, TextCode code) { fail_as(failure_default, text, code); }

void fail_header_corrupt() { fail_as(EXIT_DAMAGED, HEADER_CORRUPT_TEXT); }

void fail_silently(int unwind_code) {
  exit_code = EXIT_CANCELLED;
  unwind_to_frame(unwind_code);
}

bool ask_ok_cancel(const char* text) {
  return show_message_box(app.main_window, text, MB_OKCANCEL, TEXT_UTF8) == IDOK;
}
