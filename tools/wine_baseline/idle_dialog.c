/* idle_dialog.exe: the "Wine start-up" baseline of the extraction benchmark.

   It does what the self-extractor does in unattended mode apart from the unpacking: a
   program without C runtime that imports only KERNEL32 and USER32 runs one modal dialog
   from a template in memory, posts itself a command at initialisation, closes on it and
   exits with 0. The probe program would also do, but it loads the C runtime and never
   pumps its window's messages, so it starts differently from the stub.

   Build: i686-w64-mingw32-gcc -Os -nostdlib -mwindows -e _idle_entry -o idle_dialog.exe
          idle_dialog.c -lkernel32 -luser32
   (64-bit: x86_64-w64-mingw32-gcc with -e idle_entry, as C names carry no '_' there) */
#include <windows.h>

enum { CLOSE_COMMAND = IDCANCEL };

/* DLGTEMPLATE and one DLGITEMTEMPLATE, DWORD-aligned as DialogBoxIndirectParamA needs. */
static const WORD dialog_template[] __attribute__((aligned(4))) = {
    /* style WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, no ex-style */
    0x0080, 0x90C8, 0x0000, 0x0000,
    1,                        /* one control */
    10, 10, 200, 60,          /* x, y, cx, cy */
    0, 0,                     /* no menu, default class */
    'B', 'a', 's', 'e', 'l', 'i', 'n', 'e', 0,
    0,                        /* pad to a DWORD boundary */
    /* a static text: WS_CHILD | WS_VISIBLE, no ex-style */
    0x0000, 0x5000, 0x0000, 0x0000,
    10, 10, 180, 10, 109,     /* x, y, cx, cy, id */
    0xFFFF, 0x0082,           /* class: static */
    'i', 'd', 'l', 'e', 0,
    0,                        /* no creation data */
};

static INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  (void)lparam;
  if (message == WM_INITDIALOG) {
    PostMessageA(dialog, WM_COMMAND, CLOSE_COMMAND, 0);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wparam) == CLOSE_COMMAND) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

void idle_entry(void) {
  DialogBoxIndirectParamA(GetModuleHandleA(NULL), (LPCDLGTEMPLATEA)dialog_template, NULL,
                          dialog_procedure, 0);
  ExitProcess(0);
}
