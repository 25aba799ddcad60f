/* probe.exe: a do-nothing Win32 program with which the window driver and the Wine test
   harness are checked, and whose single window is the baseline of "Wine start-up" figures.

   Each argument is one action, run in order; the exit code is the last answer:
     box:STYLE:TEXT   MessageBoxA without owner, caption "Probe", STYLE in decimal
     window           shows and destroys one window
     dialog           a modal dialog with a folder field 106, Unzip 1, Close 2 and a
                      status line 109; Unzip shows the field's text in a box and then
                      writes "done: " and the text into the status line; Close ends it */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { FOLDER_ID = 106, STATUS_ID = 109, TEMPLATE_WORDS = 512 };

typedef struct Template {
  WORD words[TEMPLATE_WORDS];
  int used;
} Template;

static void put_word(Template* t, WORD value) { t->words[t->used++] = value; }

static void put_text(Template* t, const char* text) {
  do put_word(t, (WORD)(unsigned char)*text); while (*text++);
}

static void put_dword(Template* t, DWORD value) {
  put_word(t, LOWORD(value));
  put_word(t, HIWORD(value));
}

static void put_item(Template* t, DWORD style, short x, short y, short cx, short cy, WORD id,
                     WORD class_atom, const char* text) {
  if (t->used & 1) put_word(t, 0); /* items start on a DWORD boundary */
  put_dword(t, style | WS_CHILD | WS_VISIBLE);
  put_dword(t, 0);
  put_word(t, x);
  put_word(t, y);
  put_word(t, cx);
  put_word(t, cy);
  put_word(t, id);
  put_word(t, 0xFFFF);
  put_word(t, class_atom);
  put_text(t, text);
  put_word(t, 0);
}

static INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  char folder[MAX_PATH], status[MAX_PATH + 16];
  (void)lparam;
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_COMMAND) return FALSE;
  if (wparam == IDCANCEL) EndDialog(dialog, 1);
  if (wparam == IDOK) {
    GetDlgItemTextA(dialog, FOLDER_ID, folder, sizeof folder);
    MessageBoxA(dialog, folder, "Probe", MB_OK);
    snprintf(status, sizeof status, "done: %s", folder);
    SetDlgItemTextA(dialog, STATUS_ID, status);
  }
  return TRUE;
}

static int run_dialog(void) {
  static Template t;
  t.used = 0;
  put_dword(&t, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE);
  put_dword(&t, 0);
  put_word(&t, 4);
  put_word(&t, 10);
  put_word(&t, 10);
  put_word(&t, 200);
  put_word(&t, 80);
  put_word(&t, 0);
  put_word(&t, 0);
  put_text(&t, "Probe dialog");
  put_item(&t, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 10, 180, 12, FOLDER_ID, 0x0081, "");
  put_item(&t, BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 30, 50, 14, IDOK, 0x0080, "&Unzip");
  put_item(&t, BS_PUSHBUTTON | WS_TABSTOP, 70, 30, 50, 14, IDCANCEL, 0x0080, "&Close");
  put_item(&t, SS_CENTER, 10, 55, 180, 10, STATUS_ID, 0x0082, "");
  return (int)DialogBoxIndirectParamA(GetModuleHandleA(NULL), (LPCDLGTEMPLATEA)t.words, NULL,
                                      dialog_procedure, 0);
}

static int show_one_window(void) {
  HWND window = CreateWindowExA(0, "STATIC", "Probe window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                10, 10, 200, 100, NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (!window) return 1;
  UpdateWindow(window);
  DestroyWindow(window);
  return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  int answer = 0;
  (void)instance, (void)previous, (void)command_line, (void)show;
  for (int i = 1; i < __argc; ++i) {
    const char* action = __argv[i];
    if (!strncmp(action, "box:", 4)) {
      char* text = NULL;
      long style = strtol(action + 4, &text, 10);
      answer = MessageBoxA(NULL, *text == ':' ? text + 1 : "", "Probe", (UINT)style);
    } else if (!strcmp(action, "window")) {
      answer = show_one_window();
    } else if (!strcmp(action, "dialog")) {
      answer = run_dialog();
    }
  }
  return answer;
}
