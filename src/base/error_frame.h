// Error frames: resumable points to which a reported failure unwinds.
//
// A failure is reported where it is found (one message box) and then abandons every
// routine called since the innermost open frame was opened; the routine that opened the
// frame learns the unwind code and tidies up. Two frames exist: startup_frame (all of
// start-up and the dialog phase) and extraction_frame (one Unzip run). The mechanism is
// a non-local jump, so the code between a frame and a failure holds no resources that
// need releasing on the way out. The Win32 build uses the compiler's own setjmp builtins
// (no C runtime); the host build uses the C library's, which the sanitizers understand.
#pragma once

#include "base/exit_code.h"
#include "base/show_text.h"
#include "platform/platform.h"

#ifdef _WIN32
typedef void* FrameBuffer[5];
#define FRAME_SAVE(buffer) __builtin_setjmp(buffer)
#define FRAME_JUMP(buffer) __builtin_longjmp(buffer, 1)
#else
#include <setjmp.h>
typedef jmp_buf FrameBuffer;
#define FRAME_SAVE(buffer) setjmp(buffer)
#define FRAME_JUMP(buffer) longjmp(buffer, 1)
#endif

enum UnwindCode { UNWIND_NONE = 0, UNWIND_CANCEL = 1, UNWIND_ERROR = 2 };

struct ErrorFrame {
  FrameBuffer buffer;  // where an unwind resumes
  ErrorFrame* outer;   // the frame that was innermost before this one opened
  int code;            // the unwind code once an unwind has reached this frame
};

extern ErrorFrame startup_frame;
extern ErrorFrame extraction_frame;

// Set while the main dialog runs: an unwind that would reach startup_frame then ends the
// process (with exit_code, no teardown) instead of jumping through the dialog manager's frames.
extern bool dialog_phase;

void frame_push(ErrorFrame* frame);
void frame_withdraw(ErrorFrame* frame);

// Opens `frame` in the calling routine: 0 on opening, the unwind code when an unwind
// comes back to it. Must be used in the routine that stays active while the frame is open.
#define OPEN_FRAME(frame) (frame_push(&(frame)), FRAME_SAVE((frame).buffer) ? (frame).code : 0)

// Unwinds to the innermost open frame with `code`.
[[noreturn]] void unwind_to_frame(int code);

// Run by fail_with before its box, when set: a higher floor that holds what a failure must
// undo before the user sees it (extraction: the file it was writing) sets it meanwhile.
extern void (*before_failure_box)();

// The reporting helpers. Each box has the caption "Vellox Self-Extractor" and, once the
// dialog exists, main_window as owner; in silent mode the text goes to the console and the
// log instead (silent_report.h). Each sets exit_code (exit_code.h).
// fail_as: the failure of the kind `exit`. fail_with: a failure whose kind is the phase's
// usual one, failure_default (EXIT_DAMAGED at start-up, EXIT_ENTRY_FAILED during a run).
// Texts are UTF-8, as the paths they name are; only a text that names an entry stored in
// the ANSI code page is TEXT_ANSI.
[[noreturn]] void fail_as(int exit, const char* text, TextCode code = TEXT_UTF8);
[[noreturn]] void fail_with(const char* text, TextCode code = TEXT_UTF8);
[[noreturn]] void fail_header_corrupt();
// The user stopped the run at a prompt or by the abort question: no box, EXIT_CANCELLED.
[[noreturn]] void fail_silently(int unwind_code = UNWIND_ERROR);
bool ask_ok_cancel(const char* text);
extern int failure_default;
// How fail_as shows a failure's text: a box, or in silent mode the console and the log.
// The user interface implements it (ui/failure.cpp); it alone decides how the program
// speaks to its user.
void show_failure(const char* text, TextCode code);

extern const char APP_CAPTION[];          // "Vellox Self-Extractor"
extern const char HEADER_CORRUPT_TEXT[];  // the fixed header-corrupt text
extern const char OUT_OF_MEMORY_TEXT[];   // "not enough memory": a decoder's tables failed
