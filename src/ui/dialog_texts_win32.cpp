// The sender's texts on the dialogs' own controls, and the dialogs grown to hold them.
// Growing is one operation, a stretch: `by` pixels are put in at one line across the
// dialog, so that controls past the line move and controls that cross it grow, the way a
// rubber sheet would. Each too-small control is then fixed by a stretch at a line that
// crosses it and nothing that must keep its size (a control's left edge: what lies
// beside it moves, what lies above or below it widens with it); the dialog grows alike.
// Only a file with the sender's texts is laid out anew: the built-in texts fit as they are.
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/ui.h"
#include "ui/ui_win32.h"

enum { TEXT_ROOM = 512 };  // what a control text of the sender's takes, in UTF-16 units

// The controls the keys from KEY_FOLDER_LABEL on name, in key order; 0 is the dialog's title.
static const uint16_t CONTROL_OF_KEY[] = {
    ID_FOLDER_LABEL, ID_BROWSE, ID_OVERWRITE, ID_UNZIP, ID_RUN_ARCHIVER, ID_CLOSE, ID_ABOUT,
    ID_HELP,         0,         ID_PASSWORD_TEXT, IDOK, IDCANCEL,
};

void apply_control_texts(HWND dialog, int first, int end) {
  for (int key = first; key < end; ++key) {
    const char* text = text_overrides[key];
    int id = CONTROL_OF_KEY[key - KEY_FOLDER_LABEL];
    if (!text) continue;
    WCHAR wide[TEXT_ROOM];
    utf8_to_wide(text, wide, TEXT_ROOM);
    SetWindowTextW(id ? GetDlgItem(dialog, id) : dialog, wide);
  }
}

// The control's place in the dialog's client area.
static RECT place_of(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Puts `by` pixels in at `at` along the axis (0 across, 1 down).
static void stretch(HWND dialog, int axis, LONG at, LONG by) {
  if (by <= 0) return;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r = place_of(dialog, child);
    LONG* edges = &r.left;
    if (edges[axis] >= at) edges[axis] += by;
    if (edges[axis + 2] > at) edges[axis + 2] += by;
    SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT box;
  GetWindowRect(dialog, &box);
  (&box.left)[axis + 2] += by;
  SetWindowPos(dialog, nullptr, 0, 0, box.right - box.left, box.bottom - box.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Fits control `id` to its text. margin > 0: one line, with `margin` half lines' height
// beside it (a push button's edges, a check box's box), grown across at its left edge.
// margin 0: broken into lines at its width, grown down at `down_at`.
static void fit_control(HWND dialog, int id, int margin, LONG down_at = 0) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  RECT r = place_of(dialog, control);
  RECT text = {0, 0, margin ? 0 : r.right - r.left, 0};
  WCHAR wide[TEXT_ROOM];
  GetDlgItemTextW(dialog, id, wide, TEXT_ROOM);
  HDC dc = GetDC(control);
  // A control's DC comes from the shared cache, which resets it when it is taken again.
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
  DrawTextW(dc, wide, -1, &text, DT_CALCRECT | (margin ? DT_SINGLELINE : DT_WORDBREAK));
  ReleaseDC(control, dc);
  if (margin)
    stretch(dialog, 0, r.left + 1, text.right + text.bottom * margin / 2 - (r.right - r.left));
  else
    stretch(dialog, 1, down_at, text.bottom - (r.bottom - r.top));
}

// Each control with its margin in half lines, in the order they are fitted: the folder's
// label (as wide as the column), the check box, then the buttons; the left column grows
// before the buttons' column moves, so no button is fitted twice.
static const uint16_t MAIN_FITS[][2] = {
    {ID_FOLDER_LABEL, 1}, {ID_OVERWRITE, 3}, {ID_BROWSE, 2}, {ID_UNZIP, 2},
    {ID_RUN_ARCHIVER, 2}, {ID_CLOSE, 2},     {ID_ABOUT, 2},  {ID_HELP, 2},
};

void fit_main_dialog(HWND dialog) {
  if (!texts_replaced) return;
  for (const auto& fit : MAIN_FITS) fit_control(dialog, fit[0], fit[1]);
  // Grown down between the first button and the second, so that the buttons under it
  // move down with the left column.
  fit_control(dialog, ID_INTRO, 0, place_of(dialog, GetDlgItem(dialog, ID_UNZIP)).bottom + 1);
}

void fit_password_dialog(HWND dialog) {
  if (!texts_replaced) return;
  fit_control(dialog, IDOK, 2);
  fit_control(dialog, IDCANCEL, 2);
  fit_control(dialog, ID_PASSWORD_TEXT, 0,
              place_of(dialog, GetDlgItem(dialog, ID_PASSWORD_TEXT)).top + 1);
}
