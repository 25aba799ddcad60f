/* The test driver: starts the program under test, follows a script of steps and reports
   every window the program shows as one JSON line per event on stdout. */
#pragma once

#include <windows.h>

enum {
  DEFAULT_TIMEOUT_MS = 20000,
  POLL_MS = 20,
  MAX_WINDOWS = 256,
  TEXT_CAPACITY = 4096,
  DIALOG_FONT_POINTS = 8,  /* the programs' dialogs: "MS Sans Serif", 8 points */
  MAIN_DIALOG_PROBE_ID = 106, /* the folder field tells the main dialog from other dialogs */
  BOX_TEXT_ID = 0xFFFF,       /* the static that holds a message box's text */
  DRIVER_STEP_FAILED = 2,
};

/* How long the program under test may take to answer a sent message: a tenth of the step
   time limit (2 s by default), so that a slow program (an emulated one) gets more with a
   longer limit (main.c). */
extern DWORD send_timeout_ms;
/* The step time limit itself, which also bounds the wait for a new box's first paint. */
extern DWORD step_timeout_ms;

/* JSON lines (events.c). Strings are UTF-8 and written as they are, control characters
   escaped. */
void event_begin(const char* name);
void event_end(void);
void field_str(const char* key, const char* value);
void field_int(const char* key, long long value);
void field_bool(const char* key, int value);
void field_hwnd(const char* key, HWND value);
void array_begin(const char* key);
void array_end(void);
void object_begin(void);
void object_end(void);
void item_int(long long value);

/* UTF-8 to UTF-16 and back (text.c); both cut what does not fit into `capacity`. */
void to_wide(const char* utf8, WCHAR* out, int capacity);
void to_utf8(const WCHAR* wide, char* out, int capacity);

/* Windows of the program under test (windows.c). Texts are UTF-8. */
typedef struct WindowList {
  HWND items[MAX_WINDOWS];
  int count;
} WindowList;

void collect_windows(DWORD pid, WindowList* out);   /* visible top-level windows */
int is_message_box(HWND window);
int is_main_dialog(HWND window);
void control_text(HWND control, char* out, int capacity);
void box_text(HWND box, char* out, int capacity);
/* Writes the fields that describe a top-level window and its controls. */
void describe_window(HWND window);
void report_window(const char* event, HWND window);

/* Which standard icon a message box shows (icon.c): "none", "error", "question",
   "warning", "information" or "other". */
const char* box_icon(HWND box);

/* Defines drive `letter` as a removable drive on a Unix folder through Wine's mount manager
   (drives.c), or removes it when the folder is empty; nonzero on success. */
int define_drive(char letter, const char* unix_folder);
