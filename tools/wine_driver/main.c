/* wine-driver: runs one program under test and drives its windows from a script.

   Usage: wine-driver STEP... where each argument is one step, or @FILE for the steps of
   FILE, one per line (empty lines and lines starting with '#' are skipped). Steps:

     cwd FOLDER           working folder for the program (before run)
     run COMMAND-LINE     start the program
     timeout MS           time limit of every later wait (default 20000), a new box's
                          first paint included; a tenth of it bounds each sent message
     box BUTTON [TEXT]    wait for a message box (whose text contains TEXT), press BUTTON
     dialog               wait for the main dialog (the one with control 106), report it
     window BUTTON TEXT   wait for another dialog of the program whose caption contains TEXT
                          (a common dialog such as the folder picker), press BUTTON
     settext ID TEXT      set the text of a control of the main dialog
     check ID 0|1         clear or set a check box of the main dialog
     click ID             press a button of the main dialog
     post ID MSG W L      post message MSG with wParam W and lParam L to a control of the
                          main dialog (ID 0: the dialog itself), as the system queues input;
                          numbers may be written in hex with 0x
     send ID MSG W L      send the message likewise and report its result (no pointers)
     waittext ID TEXT     wait until a control of the main dialog shows a text containing TEXT
     shown ID 0|1         wait until a control of the main dialog is hidden (0) or visible
                          (1); it asks the program nothing, so a busy program cannot delay it
     env NAME[=VALUE]     set (or, without =, remove) a variable of the program's environment
                          (before run)
     other TEXT           wait for another dialog of the program whose caption contains TEXT
                          (the password dialog) and make it the one the next two steps use
     othertext ID TEXT    set the text of a control of that dialog
     otherclick ID        press a button of that dialog and wait until the press is handled
     waitbox TEXT         wait for a message box whose text contains TEXT and report it,
                          without pressing a button (a later box step presses it)
     mount LETTER [PATH]  define drive LETTER as a removable drive on the Unix folder PATH
                          through Wine's mount manager, which is how a test changes the disk
                          in a drive while a program runs; without PATH, remove the drive
     dump                 report every window of the program
     hold                 report "hold" and wait until the file "driver-release" appears in
                          the working folder (the harness looks at the screen meanwhile)
     sleep MS             pause
     exit                 wait for the program to end, report its exit code

   The script is UTF-8; texts take the escapes \n, \t and \\. Every visible top-level window of the program is
   reported once when it first appears (event "window"). A message box that no step waits
   for is a failure: it is reported, never pressed. On a failure the driver prints an
   "error" event and a "dump" of every window, ends the program and exits with 2. */
#include "driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Run {
  char cwd[MAX_PATH];
  PROCESS_INFORMATION process;
  int started;
  DWORD timeout_ms;
  HWND dialog;
  HWND other;         /* the dialog of the last "other" step */
  WindowList seen;    /* windows already reported */
  WindowList pressed; /* message boxes already answered */
  const char* step;
} Run;

static Run run = {.timeout_ms = DEFAULT_TIMEOUT_MS};
DWORD send_timeout_ms = DEFAULT_TIMEOUT_MS / 10;
DWORD step_timeout_ms = DEFAULT_TIMEOUT_MS;

static int list_has(const WindowList* list, HWND window) {
  for (int i = 0; i < list->count; ++i)
    if (list->items[i] == window) return 1;
  return 0;
}

static void list_add(WindowList* list, HWND window) {
  if (list->count < MAX_WINDOWS) list->items[list->count++] = window;
}

/* Forgets destroyed windows, so a handle value used again is a new window. */
static void list_prune(WindowList* list) {
  int kept = 0;
  for (int i = 0; i < list->count; ++i)
    if (IsWindow(list->items[i])) list->items[kept++] = list->items[i];
  list->count = kept;
}

static int program_running(void) {
  return run.started && WaitForSingleObject(run.process.hProcess, 0) == WAIT_TIMEOUT;
}

static DWORD program_exit_code(void) {
  DWORD code = 0;
  GetExitCodeProcess(run.process.hProcess, &code);
  return code;
}

static void fail(const char* message) {
  event_begin("error");
  field_str("step", run.step ? run.step : "");
  field_str("message", message);
  if (run.started && !program_running()) field_int("exit_code", program_exit_code());
  event_end();
  if (run.started) {
    WindowList all;
    collect_windows(run.process.dwProcessId, &all);
    for (int i = 0; i < all.count; ++i) report_window("dump", all.items[i]);
    if (program_running()) TerminateProcess(run.process.hProcess, 1);
  }
  ExitProcess(DRIVER_STEP_FAILED);
}

/* One look at the program's windows: reports the new ones and answers the current list. */
static void poll_windows(WindowList* current) {
  if (!run.started) fail("no program was started");
  list_prune(&run.seen);
  list_prune(&run.pressed);
  collect_windows(run.process.dwProcessId, current);
  for (int i = 0; i < current->count; ++i) {
    if (list_has(&run.seen, current->items[i])) continue;
    list_add(&run.seen, current->items[i]);
    report_window("window", current->items[i]);
  }
}

static HWND waiting_box(const WindowList* current) {
  for (int i = 0; i < current->count; ++i)
    if (!list_has(&run.pressed, current->items[i]) && is_message_box(current->items[i]))
      return current->items[i];
  return NULL;
}

static void fail_on_unexpected_box(const WindowList* current) {
  if (waiting_box(current)) fail("unexpected message box");
}

static void pause_or_fail(DWORD started, const char* waiting_for) {
  char message[128];
  if (!program_running()) {
    snprintf(message, sizeof message, "the program ended while waiting for %s", waiting_for);
    fail(message);
  }
  if (GetTickCount() - started > run.timeout_ms) {
    snprintf(message, sizeof message, "timed out waiting for %s", waiting_for);
    fail(message);
  }
  Sleep(POLL_MS);
}

static void unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (in[0] == '\\' && (in[1] == 'n' || in[1] == 't' || in[1] == '\\')) {
      ++in;
      *out++ = *in == 'n' ? '\n' : *in == 't' ? '\t' : '\\';
    } else {
      *out++ = *in;
    }
  }
  *out = 0;
}

/* Splits "NUMBER REST" into the number and the rest (which may be empty). */
static int number_and_rest(char* argument, char** rest) {
  char* end = NULL;
  long value = strtol(argument, &end, 10);
  if (end == argument) fail("a number was expected");
  if (*end == ' ') ++end;
  *rest = end;
  return (int)value;
}

static void report_action(const char* name, int id, const char* text) {
  event_begin(name);
  field_int("id", id);
  if (text) field_str("text", text);
  event_end();
}

static void report_action_text(const char* name, const char* text) {
  event_begin(name);
  field_str("text", text);
  event_end();
}

static void step_run(char* command_line) {
  static WCHAR wide_command[TEXT_CAPACITY];
  static WCHAR wide_cwd[MAX_PATH];
  STARTUPINFOW startup = {.cb = sizeof startup};
  if (run.started) fail("a program was already started");
  to_wide(command_line, wide_command, TEXT_CAPACITY);
  to_wide(run.cwd, wide_cwd, MAX_PATH);
  if (!CreateProcessW(NULL, wide_command, NULL, NULL, FALSE, 0, NULL,
                      wide_cwd[0] ? wide_cwd : NULL, &startup, &run.process)) {
    char message[64];
    snprintf(message, sizeof message, "CreateProcessW failed with error %lu",
             (unsigned long)GetLastError());
    fail(message);
  }
  run.started = 1;
  event_begin("start");
  field_int("pid", run.process.dwProcessId);
  field_str("command_line", command_line);
  field_str("cwd", run.cwd);
  event_end();
}

/* Waits for the program's message box, whose text must hold `wanted`; the text is left in
   `text`. */
static HWND wait_for_box(const char* wanted, char* text, int capacity, DWORD started) {
  WindowList current;
  for (;;) {
    poll_windows(&current);
    HWND box = waiting_box(&current);
    if (box) {
      box_text(box, text, capacity);
      if (!strstr(text, wanted)) fail("unexpected message box");
      return box;
    }
    pause_or_fail(started, "a message box");
  }
}

/* Clicks `button` of `window` (a message box or another of the program's windows, as
   `what` says) and waits for the window to go: the next step must not find it. */
static void press_button(HWND window, int button, const char* what, DWORD started) {
  char message[80];
  HWND control = GetDlgItem(window, button);
  if (!control || !IsWindowVisible(control)) {
    snprintf(message, sizeof message, "the %s has no such button", what);
    fail(message);
  }
  list_add(&run.pressed, window);
  event_begin("press");
  field_hwnd("hwnd", window);
  field_int("button", button);
  event_end();
  PostMessageA(control, BM_CLICK, 0, 0);
  snprintf(message, sizeof message, "the %s to close", what);
  while (IsWindow(window) && IsWindowVisible(window)) pause_or_fail(started, message);
}

static void step_box(char* argument) {
  char* wanted;
  int button = number_and_rest(argument, &wanted);
  static char text[TEXT_CAPACITY];
  DWORD started = GetTickCount();
  press_button(wait_for_box(wanted, text, sizeof text, started), button, "message box", started);
}

static void step_waitbox(char* wanted) {
  static char text[TEXT_CAPACITY];
  wait_for_box(wanted, text, sizeof text, GetTickCount());
  report_action_text("waitbox", text);
}

static void step_mount(char* argument) {
  char letter = argument[0];
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
    fail("a drive letter was expected");
  const char* folder = argument[1] == ' ' ? argument + 2 : "";
  if (!define_drive(letter, folder)) fail("the mount manager did not define the drive");
  report_action_text("mount", argument);
}

static HWND waiting_window(const WindowList* current, const char* caption) {
  static char text[TEXT_CAPACITY];
  for (int i = 0; i < current->count; ++i) {
    HWND window = current->items[i];
    if (list_has(&run.pressed, window) || is_message_box(window) || is_main_dialog(window))
      continue;
    control_text(window, text, sizeof text);
    if (strstr(text, caption)) return window;
  }
  return NULL;
}

static void step_window(char* argument) {
  char* caption;
  int button = number_and_rest(argument, &caption);
  WindowList current;
  DWORD started = GetTickCount();
  for (;;) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    HWND window = waiting_window(&current, caption);
    if (window) {
      press_button(window, button, "window", started);
      return;
    }
    pause_or_fail(started, "a window");
  }
}

static void step_env(char* argument) {
  static WCHAR name[TEXT_CAPACITY], value[TEXT_CAPACITY];
  char* equals = strchr(argument, '=');
  if (equals) *equals = 0;
  to_wide(argument, name, TEXT_CAPACITY);
  if (equals) to_wide(equals + 1, value, TEXT_CAPACITY);
  if (!SetEnvironmentVariableW(name, equals ? value : NULL) && equals)
    fail("cannot set the variable");
  report_action_text("env", argument);
}

static void step_other(char* caption) {
  WindowList current;
  DWORD started = GetTickCount();
  for (;;) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    HWND window = waiting_window(&current, caption);
    if (window) {
      run.other = window;
      report_window("other", window);
      return;
    }
    pause_or_fail(started, "a window");
  }
}

/* Control `id` of `window`, which the steps call `what` ("the main dialog"). */
static HWND control_of(HWND window, int id, const char* what) {
  char message[128];
  if (!window || !IsWindow(window)) {
    snprintf(message, sizeof message, "%s is not open", what);
    fail(message);
  }
  HWND control = GetDlgItem(window, id);
  if (!control) {
    snprintf(message, sizeof message, "%s has no such control", what);
    fail(message);
  }
  return control;
}

static HWND other_control(int id) { return control_of(run.other, id, "the other dialog"); }

/* Sets a control's text as typed: the system gives an ANSI program the text in its code
   page, as it would from the keyboard. */
static int send_text(HWND control, const char* text) {
  static WCHAR wide[TEXT_CAPACITY];
  DWORD_PTR ignored;
  to_wide(text, wide, TEXT_CAPACITY);
  return SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)wide, SMTO_ABORTIFHUNG,
                             send_timeout_ms, &ignored) != 0;
}

static void step_othertext(char* argument) {
  char* text;
  int id = number_and_rest(argument, &text);
  if (!send_text(other_control(id), text)) fail("the program did not take the text");
  report_action("othertext", id, text);
}

/* Sent, not posted: when the step is done the press has been handled, so a dialog that
   stays open is still there for the next step to see. */
static void step_otherclick(char* argument) {
  char* rest;
  int id = number_and_rest(argument, &rest);
  DWORD_PTR ignored;
  if (!SendMessageTimeoutA(other_control(id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, send_timeout_ms,
                           &ignored))
    fail("the program did not handle the press");
  report_action("otherclick", id, NULL);
}

static void step_dialog(void) {
  WindowList current;
  DWORD started = GetTickCount();
  for (;;) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    for (int i = 0; i < current.count; ++i) {
      if (!is_main_dialog(current.items[i])) continue;
      run.dialog = current.items[i];
      report_window("dialog", run.dialog);
      return;
    }
    pause_or_fail(started, "the main dialog");
  }
}

static HWND dialog_control(int id) { return control_of(run.dialog, id, "the main dialog"); }


static void step_settext(char* argument) {
  char* text;
  int id = number_and_rest(argument, &text);
  send_text(dialog_control(id), text);
  report_action("settext", id, text);
}

static void step_check(char* argument) {
  char* state;
  int id = number_and_rest(argument, &state);
  HWND control = dialog_control(id);
  DWORD_PTR ignored;
  SendMessageTimeoutA(control, BM_SETCHECK, atoi(state) ? BST_CHECKED : BST_UNCHECKED, 0,
                      SMTO_ABORTIFHUNG, send_timeout_ms, &ignored);
  report_action("check", id, state);
}

static void step_click(char* argument) {
  char* rest;
  int id = number_and_rest(argument, &rest);
  PostMessageA(dialog_control(id), BM_CLICK, 0, 0);
  report_action("click", id, NULL);
}

static unsigned long next_number(char** cursor) {
  char* end = NULL;
  unsigned long value = strtoul(*cursor, &end, 0);
  if (end == *cursor) fail("a number was expected");
  *cursor = end;
  return value;
}

static void step_message(char* argument, int wait_for_result) {
  char* rest;
  int id = number_and_rest(argument, &rest);
  HWND target = id ? dialog_control(id) : run.dialog;
  if (!target || !IsWindow(target)) fail("the main dialog is not open");
  UINT message = (UINT)next_number(&rest);
  WPARAM wparam = (WPARAM)next_number(&rest);
  LPARAM lparam = (LPARAM)next_number(&rest);
  if (!wait_for_result) {
    PostMessageA(target, message, wparam, lparam);
    report_action("post", id, NULL);
    return;
  }
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(target, message, wparam, lparam, SMTO_ABORTIFHUNG, send_timeout_ms,
                           &result))
    fail("the program did not answer the message");
  event_begin("result");
  field_int("id", id);
  field_int("message", message);
  field_int("value", (long long)result);
  event_end();
}

static void step_waittext(char* argument) {
  char* wanted;
  int id = number_and_rest(argument, &wanted);
  static char text[TEXT_CAPACITY];
  WindowList current;
  DWORD started = GetTickCount();
  for (;;) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    control_text(dialog_control(id), text, sizeof text);
    if (strstr(text, wanted)) {
      report_action("text", id, text);
      return;
    }
    pause_or_fail(started, "a control's text");
  }
}

static void step_shown(char* argument) {
  char* wanted;
  int id = number_and_rest(argument, &wanted);
  int visible = atoi(wanted) != 0;
  HWND control = dialog_control(id);
  WindowList current;
  DWORD started = GetTickCount();
  for (;;) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    if ((IsWindowVisible(control) != 0) == visible) {
      report_action("shown", id, visible ? "1" : "0");
      return;
    }
    pause_or_fail(started, "a control to be shown or hidden");
  }
}

static void step_dump(void) {
  WindowList current;
  poll_windows(&current);
  for (int i = 0; i < current.count; ++i) report_window("dump", current.items[i]);
}

static void step_hold(void) {
  char release[MAX_PATH + 32];
  WCHAR wide[MAX_PATH + 32];
  DWORD started = GetTickCount();
  snprintf(release, sizeof release, "%s%sdriver-release", run.cwd,
           run.cwd[0] && run.cwd[strlen(run.cwd) - 1] != '\\' ? "\\" : "");
  to_wide(release, wide, MAX_PATH + 32);
  event_begin("hold");
  event_end();
  while (GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES)
    pause_or_fail(started, "the harness to release the hold");
  DeleteFileW(wide);
}

static void step_exit(void) {
  WindowList current;
  DWORD started = GetTickCount();
  if (!run.started) fail("no program was started");
  while (WaitForSingleObject(run.process.hProcess, POLL_MS) == WAIT_TIMEOUT) {
    poll_windows(&current);
    fail_on_unexpected_box(&current);
    if (GetTickCount() - started > run.timeout_ms) fail("timed out waiting for the exit");
  }
  event_begin("exit");
  field_int("code", program_exit_code());
  event_end();
}

static void do_step(char* step) {
  char* argument = strchr(step, ' ');
  if (argument) *argument++ = 0;
  else argument = step + strlen(step);
  unescape(argument);
  if (!strcmp(step, "cwd")) lstrcpynA(run.cwd, argument, sizeof run.cwd);
  else if (!strcmp(step, "run")) step_run(argument);
  else if (!strcmp(step, "timeout")) {
    run.timeout_ms = (DWORD)atol(argument);
    send_timeout_ms = run.timeout_ms / 10;
    step_timeout_ms = run.timeout_ms;
  }
  else if (!strcmp(step, "box")) step_box(argument);
  else if (!strcmp(step, "waitbox")) step_waitbox(argument);
  else if (!strcmp(step, "mount")) step_mount(argument);
  else if (!strcmp(step, "dialog")) step_dialog();
  else if (!strcmp(step, "window")) step_window(argument);
  else if (!strcmp(step, "settext")) step_settext(argument);
  else if (!strcmp(step, "check")) step_check(argument);
  else if (!strcmp(step, "click")) step_click(argument);
  else if (!strcmp(step, "post")) step_message(argument, 0);
  else if (!strcmp(step, "send")) step_message(argument, 1);
  else if (!strcmp(step, "waittext")) step_waittext(argument);
  else if (!strcmp(step, "shown")) step_shown(argument);
  else if (!strcmp(step, "env")) step_env(argument);
  else if (!strcmp(step, "other")) step_other(argument);
  else if (!strcmp(step, "othertext")) step_othertext(argument);
  else if (!strcmp(step, "otherclick")) step_otherclick(argument);
  else if (!strcmp(step, "dump")) step_dump();
  else if (!strcmp(step, "hold")) step_hold();
  else if (!strcmp(step, "sleep")) Sleep((DWORD)atol(argument));
  else if (!strcmp(step, "exit")) step_exit();
  else fail("unknown step");
}

static void run_line(const char* line) {
  static char step[TEXT_CAPACITY];
  static char shown[TEXT_CAPACITY];
  lstrcpynA(step, line, sizeof step);
  size_t length = strlen(step);
  while (length && (step[length - 1] == '\n' || step[length - 1] == '\r')) step[--length] = 0;
  if (!step[0] || step[0] == '#') return;
  lstrcpynA(shown, step, sizeof shown);
  run.step = shown;
  do_step(step);
}

static void run_file(const char* path) {
  static char line[TEXT_CAPACITY];
  FILE* file = fopen(path, "rb");
  if (!file) fail("cannot open the script file");
  while (fgets(line, sizeof line, file)) run_line(line);
  fclose(file);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '@') run_file(argv[i] + 1);
    else run_line(argv[i]);
  }
  run.step = "end of script";
  if (program_running()) fail("the program is still running at the end of the script");
  return 0;
}
