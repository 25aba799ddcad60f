// The progress meter: a custom control of class "Meter" that fills a bar from the left in
// proportion to position / range and centres "Unzipping <name>" across it. The control
// keeps only its two numbers (16 bits each, in the window's extra bytes); the text is
// rebuilt from the current entry at every paint. The text is drawn twice at the same
// place, each drawing clipped to one part of the bar with that part's colour pair, so the
// colour change runs through a letter where the bar's edge crosses it. The class has no
// background brush: the two opaque drawings cover the whole client area.
#include "base/app_state.h"
#include "base/utf8.h"
#include "extract/extract_state.h"
#include "ui/ui.h"

enum {
  METER_EXTRA_BYTES = 4,
  RANGE_OFFSET = 0,
  POSITION_OFFSET = 2,
  INITIAL_RANGE = 100,
  INITIAL_POSITION = 50,
  TEXT_ALIGNMENT = TA_CENTER | TA_TOP | TA_NOUPDATECP,
  TEXT_OPTIONS = ETO_CLIPPED | ETO_OPAQUE,
};

static const char METER_CLASS[] = "Meter";

// A new value only invalidates: the paint comes with the next look at the queue, so a run
// that moves the meter pays for one paint per pump, not one per message.
static LRESULT store_word(HWND meter, int offset, WPARAM value) {
  SetWindowWord(meter, offset, WORD(value));
  InvalidateRect(meter, nullptr, FALSE);
  return 0;
}

static LRESULT read_word(HWND meter, int offset) { return WORD(GetWindowWord(meter, offset)); }

// The text is drawn in the dialog's own font, so it follows the dialog's DPI (and a new
// one when the dialog moves to a monitor of another DPI) without a font of its own.
static HGDIOBJ select_dialog_font(HWND meter, HDC dc) {
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(GetParent(meter), WM_GETFONT, 0, 0));
  return font ? SelectObject(dc, font) : nullptr;
}

static void use_colours(HDC dc, COLORREF text, COLORREF background) {
  SetTextColor(dc, text);
  SetBkColor(dc, background);
}

static bool high_contrast() {
  HIGHCONTRASTA settings = {sizeof settings, 0, nullptr};
  return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof settings, &settings, 0) &&
         (settings.dwFlags & HCF_HIGHCONTRASTON);
}

// Black or white, whichever stands out more from `background`: one of them always has a
// contrast of at least 4.5:1, which the selection colours need not have. The luminance
// weights are the sRGB ones; squaring stands in for the sRGB curve (gamma 2 against 2.2),
// and 17.9 % is where black and white stand out equally (both about 4.6:1).
static COLORREF readable_on(COLORREF background) {
  uint32_t r = GetRValue(background), g = GetGValue(background), b = GetBValue(background);
  uint32_t weighted = 2126 * r * r + 7152 * g * g + 722 * b * b;  // up to 650,250,000
  return weighted > 116394750u ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

// The filled part on the selection's colour, the rest in the window's colours; in
// high-contrast mode both pairs are the system's own.
static void use_filled_colours(HDC dc) {
  COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
  use_colours(dc, high_contrast() ? GetSysColor(COLOR_HIGHLIGHTTEXT) : readable_on(bar), bar);
}

static int32_t floor_quarter(int32_t value) {
  return value >= 0 ? value / 4 : -((3 - value) / 4);
}

static void draw_status(HDC dc, int32_t x, int32_t y, const RECT* area, const char* text,
                        const WCHAR* wide, int length) {
  if (ext.display_utf8)
    ExtTextOutW(dc, x, y, TEXT_OPTIONS, area, wide, UINT(length), nullptr);
  else
    ExtTextOutA(dc, x, y, TEXT_OPTIONS, area, text, UINT(length), nullptr);
}

static LRESULT on_paint(HWND meter) {
  int32_t range = int32_t(SendMessageA(meter, MTR_GETRANGE, 0, 0));
  int32_t position = int32_t(SendMessageA(meter, MTR_GETPOS, 0, 0));
  if (range == 0) {
    range = 1;
    position = 0;
  }
  char text[STATUS_TEXT_SIZE];
  format_status(text);
  int length = lstrlenA(text);
  // A UTF-8 name is drawn through the wide call; an ANSI one as the font's code page has it.
  WCHAR wide[STATUS_TEXT_SIZE];
  if (ext.display_utf8) {
    utf8_to_wide(text, wide, STATUS_TEXT_SIZE);
    length = lstrlenW(wide);
  }

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(meter, &paint);
  HGDIOBJ previous = select_dialog_font(meter, dc);
  use_filled_colours(dc);
  SetTextAlign(dc, TEXT_ALIGNMENT);

  RECT client;
  GetClientRect(meter, &client);
  RECT filled = {0, 0, client.right * position / range, client.bottom};
  RECT empty = {filled.right, 0, client.right, client.bottom};
  int32_t x = client.right / 2;
  // Without a measured height the empty part's text still goes at the top quarter.
  SIZE letter = {0, 0};
  bool measured = GetTextExtentPoint32A(dc, "X", 1, &letter);
  int32_t y = floor_quarter(client.bottom - letter.cy);
  if (measured) draw_status(dc, x, y, &filled, text, wide, length);
  use_colours(dc, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW));
  draw_status(dc, x, y, &empty, text, wide, length);

  if (previous) SelectObject(dc, previous);
  EndPaint(meter, &paint);
  return 0;
}

static LRESULT CALLBACK meter_procedure(HWND meter, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case MTR_SETRANGE:
      return store_word(meter, RANGE_OFFSET, wparam);
    case MTR_GETRANGE:
      return read_word(meter, RANGE_OFFSET);
    case MTR_SETPOS:
      return store_word(meter, POSITION_OFFSET, wparam);
    case MTR_GETPOS:
      return read_word(meter, POSITION_OFFSET);
    case WM_CREATE:
      SendMessageA(meter, MTR_SETRANGE, INITIAL_RANGE, 0);
      SendMessageA(meter, MTR_SETPOS, INITIAL_POSITION, 0);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_PAINT:
      return on_paint(meter);
  }
  return DefWindowProcA(meter, message, wparam, lparam);
}

void register_meter_class(HINSTANCE instance) {
  WNDCLASSA meter_class = {};
  meter_class.style = CS_HREDRAW | CS_VREDRAW;
  meter_class.lpfnWndProc = meter_procedure;
  meter_class.cbWndExtra = METER_EXTRA_BYTES;
  meter_class.hInstance = instance;
  meter_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  meter_class.lpszClassName = METER_CLASS;
  RegisterClassA(&meter_class);
}
