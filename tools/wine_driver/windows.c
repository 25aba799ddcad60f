/* Finding and describing the windows of the program under test from outside its process.
   Texts are asked for with WM_GETTEXT, which the system carries across processes: an
   edit control keeps its text to itself, so GetWindowTextW would see only its first text.
   The wide call gives the text as shown, also where the ANSI code page has no such
   characters. */
#include "driver.h"

#include <string.h>

typedef struct Search {
  DWORD pid;
  WindowList* list;
} Search;

static BOOL CALLBACK collect_one(HWND window, LPARAM context) {
  Search* search = (Search*)context;
  DWORD owner_pid = 0;
  GetWindowThreadProcessId(window, &owner_pid);
  if (owner_pid == search->pid && IsWindowVisible(window) &&
      search->list->count < MAX_WINDOWS)
    search->list->items[search->list->count++] = window;
  return TRUE;
}

void collect_windows(DWORD pid, WindowList* out) {
  Search search = {pid, out};
  out->count = 0;
  EnumWindows(collect_one, (LPARAM)&search);
}

static int has_class(HWND window, const char* name) {
  char class_name[64];
  if (!GetClassNameA(window, class_name, sizeof class_name)) return 0;
  return lstrcmpiA(class_name, name) == 0;
}

/* Dialog ids are 16-bit in a template; a -1 id comes back as 0xFFFF or as -1. */
static int control_id(HWND control) { return GetDlgCtrlID(control) & 0xFFFF; }

typedef struct ChildSearch {
  HWND parent;
  int id;
  HWND found;
} ChildSearch;

static BOOL CALLBACK match_child(HWND child, LPARAM context) {
  ChildSearch* search = (ChildSearch*)context;
  if (GetParent(child) == search->parent && control_id(child) == search->id) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

static HWND child_with_id(HWND parent, int id) {
  ChildSearch search = {parent, id, NULL};
  EnumChildWindows(parent, match_child, (LPARAM)&search);
  return search.found;
}

int is_message_box(HWND window) {
  return has_class(window, "#32770") && child_with_id(window, BOX_TEXT_ID) != NULL;
}

int is_main_dialog(HWND window) {
  return has_class(window, "#32770") && !is_message_box(window) &&
         child_with_id(window, MAIN_DIALOG_PROBE_ID) != NULL;
}

void control_text(HWND control, char* out, int capacity) {
  static WCHAR wide[TEXT_CAPACITY];
  DWORD_PTR copied = 0;
  wide[0] = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, TEXT_CAPACITY, (LPARAM)wide,
                           SMTO_ABORTIFHUNG, send_timeout_ms, &copied))
    GetWindowTextW(control, wide, TEXT_CAPACITY);  /* the program is busy: its stored text */
  wide[TEXT_CAPACITY - 1] = 0;
  to_utf8(wide, out, capacity);
}

void box_text(HWND box, char* out, int capacity) {
  HWND text = child_with_id(box, BOX_TEXT_ID);
  out[0] = 0;
  if (text) control_text(text, out, capacity);
}

typedef struct ChildList {
  HWND parent;
  WindowList list;
} ChildList;

static BOOL CALLBACK collect_child(HWND child, LPARAM context) {
  ChildList* children = (ChildList*)context;
  if (GetParent(child) == children->parent && children->list.count < MAX_WINDOWS)
    children->list.items[children->list.count++] = child;
  return TRUE;
}

/* The font every dialog of the program under test declares, at the screen's DPI: the
   driver cannot use the program's own font object (GDI handles belong to one process), so
   it makes the same one to measure how much room a control's text needs. */
static HFONT dialog_font(HDC dc) {
  static HFONT font;
  if (!font)
    font = CreateFontW(-MulDiv(DIALOG_FONT_POINTS, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0,
                       FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Sans Serif");
  return font;
}

/* Where a control sits in its parent's client area, and the size its text needs on one
   line (text_w, text_h) and wrapped at the control's width (wrapped_h). */
static void describe_geometry(HWND child, const char* text) {
  static WCHAR wide[TEXT_CAPACITY];
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(NULL, GetParent(child), (POINT*)&r, 2);
  field_int("x", r.left);
  field_int("y", r.top);
  field_int("w", r.right - r.left);
  field_int("h", r.bottom - r.top);
  to_wide(text, wide, TEXT_CAPACITY);
  HDC dc = GetDC(NULL);
  HGDIOBJ previous = SelectObject(dc, dialog_font(dc));
  RECT line = {0, 0, 0, 0}, wrapped = {0, 0, r.right - r.left, 0};
  DrawTextW(dc, wide, -1, &line, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(dc, wide, -1, &wrapped, DT_CALCRECT | DT_WORDBREAK);
  SelectObject(dc, previous);
  ReleaseDC(NULL, dc);
  field_int("text_w", line.right);
  field_int("text_h", line.bottom);
  field_int("wrapped_h", wrapped.bottom);
}

static void describe_controls(const ChildList* children) {
  static char text[TEXT_CAPACITY];
  char class_name[64];
  array_begin("controls");
  for (int i = 0; i < children->list.count; ++i) {
    HWND child = children->list.items[i];
    if (!GetClassNameA(child, class_name, sizeof class_name)) class_name[0] = 0;
    control_text(child, text, sizeof text);
    object_begin();
    field_int("id", control_id(child));
    field_str("class", class_name);
    field_str("text", text);
    field_int("style", (unsigned long)GetWindowLongA(child, GWL_STYLE));
    field_bool("visible", IsWindowVisible(child));
    field_bool("enabled", IsWindowEnabled(child));
    describe_geometry(child, text);
    object_end();
  }
  array_end();
}

/* The push buttons a message box offers: visible buttons with the ids IDOK..IDCONTINUE. */
static void describe_box(const ChildList* children) {
  static char text[TEXT_CAPACITY];
  box_text(children->parent, text, sizeof text);
  field_str("text", text);
  field_str("icon", box_icon(children->parent));
  array_begin("buttons");
  for (int i = 0; i < children->list.count; ++i) {
    HWND child = children->list.items[i];
    int id = control_id(child);
    if (has_class(child, "Button") && IsWindowVisible(child) && id >= IDOK && id <= 11)
      item_int(id);
  }
  array_end();
}

void describe_window(HWND window) {
  static ChildList children;
  static char caption[TEXT_CAPACITY];
  char class_name[64];
  const char* kind = is_message_box(window) ? "box"
                     : is_main_dialog(window) ? "dialog"
                                              : "window";
  if (!GetClassNameA(window, class_name, sizeof class_name)) class_name[0] = 0;
  control_text(window, caption, sizeof caption);
  children.parent = window;
  children.list.count = 0;
  EnumChildWindows(window, collect_child, (LPARAM)&children);

  field_hwnd("hwnd", window);
  field_str("kind", kind);
  field_str("class", class_name);
  field_str("caption", caption);
  field_int("style", (unsigned long)GetWindowLongA(window, GWL_STYLE));
  RECT client;
  GetClientRect(window, &client);
  field_int("client_w", client.right);
  field_int("client_h", client.bottom);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  field_int("screen_x", origin.x);  /* where the client area starts on the screen */
  field_int("screen_y", origin.y);
  if (strcmp(kind, "box") == 0) describe_box(&children);
  describe_controls(&children);
}

void report_window(const char* event, HWND window) {
  event_begin(event);
  describe_window(window);
  event_end();
}
