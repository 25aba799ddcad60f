/* Which standard icon a message box shows. An icon handle means nothing outside the
   process that loaded it, so the icon is recognised by its pixels: the icon control's area
   is read from the screen and compared with each standard icon drawn the same way here. */
#include "driver.h"

#include <stdlib.h>
#include <string.h>

enum { MAX_ICON_SIDE = 64, MATCH_LIMIT_PER_PIXEL = 24, PAINT_WAIT_MS = 50 };

typedef struct Candidate {
  const char* name;
  LPCSTR resource;
} Candidate;

static const Candidate CANDIDATES[] = {
    {"error", IDI_HAND},
    {"question", IDI_QUESTION},
    {"warning", IDI_EXCLAMATION},
    {"information", IDI_ASTERISK},
};

typedef struct Pixels {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  DWORD* bits;
} Pixels;

static int pixels_open(Pixels* pixels, int width, int height) {
  BITMAPINFO info = {0};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height; /* top-down rows */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixels->dc = CreateCompatibleDC(NULL);
  pixels->bitmap =
      CreateDIBSection(pixels->dc, &info, DIB_RGB_COLORS, (void**)&pixels->bits, NULL, 0);
  if (!pixels->dc || !pixels->bitmap) return 0;
  pixels->previous = SelectObject(pixels->dc, pixels->bitmap);
  return 1;
}

static void pixels_close(Pixels* pixels) {
  if (pixels->previous) SelectObject(pixels->dc, pixels->previous);
  if (pixels->bitmap) DeleteObject(pixels->bitmap);
  if (pixels->dc) DeleteDC(pixels->dc);
}

static long long difference(const DWORD* a, const DWORD* b, int count) {
  long long total = 0;
  for (int i = 0; i < count; ++i)
    for (int shift = 0; shift < 24; shift += 8)
      total += abs((int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF));
  return total;
}

typedef struct IconSearch {
  HWND box;
  HWND found;
} IconSearch;

static BOOL CALLBACK match_icon_control(HWND child, LPARAM context) {
  IconSearch* search = (IconSearch*)context;
  char class_name[16];
  if (GetParent(child) == search->box && GetClassNameA(child, class_name, sizeof class_name) &&
      lstrcmpiA(class_name, "Static") == 0 &&
      (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

static const char* recognise(HWND control, int width, int height) {
  Pixels shown = {0}, drawn = {0};
  POINT origin = {0, 0};
  const char* name = "other";
  long long best = -1;
  HDC screen = GetDC(NULL);
  if (!screen || !pixels_open(&shown, width, height) || !pixels_open(&drawn, width, height))
    goto done;
  ClientToScreen(control, &origin);
  BitBlt(shown.dc, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  for (size_t i = 0; i < sizeof CANDIDATES / sizeof CANDIDATES[0]; ++i) {
    /* The control paints its background first; its corner is background in every icon. */
    for (int p = 0; p < width * height; ++p) drawn.bits[p] = shown.bits[0];
    DrawIconEx(drawn.dc, 0, 0, LoadIconA(NULL, CANDIDATES[i].resource), width, height, 0,
               NULL, DI_NORMAL);
    GdiFlush();
    long long score = difference(shown.bits, drawn.bits, width * height);
    if (best < 0 || score < best) {
      best = score;
      if (score <= (long long)MATCH_LIMIT_PER_PIXEL * width * height) name = CANDIDATES[i].name;
      else name = "other";
    }
  }
done:
  pixels_close(&drawn);
  pixels_close(&shown);
  if (screen) ReleaseDC(NULL, screen);
  return name;
}

const char* box_icon(HWND box) {
  IconSearch search = {box, NULL};
  DWORD_PTR icon = 0;
  RECT area;
  EnumChildWindows(box, match_icon_control, (LPARAM)&search);
  if (!search.found || !IsWindowVisible(search.found)) return "none";
  /* A busy machine may keep the box's thread from answering for long: the step's whole
     time limit, not a tenth of it, before the icon counts as missing. */
  if (!SendMessageTimeoutA(search.found, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, step_timeout_ms,
                           &icon) || !icon)
    return "none";
  GetClientRect(search.found, &area);
  int width = area.right < MAX_ICON_SIDE ? area.right : MAX_ICON_SIDE;
  int height = area.bottom < MAX_ICON_SIDE ? area.bottom : MAX_ICON_SIDE;
  if (width <= 0 || height <= 0) return "none";
  /* A box that has just appeared may not be painted yet, and a busy machine may take long
     to paint it: look at the screen once the control has no paint pending, and again until
     an icon shows or the step's time is up. */
  const char* name = "other";
  DWORD started = GetTickCount();
  for (;;) {
    if (!GetUpdateRect(search.found, NULL, FALSE)) {
      name = recognise(search.found, width, height);
      if (strcmp(name, "other")) return name;
    }
    if (GetTickCount() - started > step_timeout_ms) return name;
    Sleep(PAINT_WAIT_MS);
  }
}
