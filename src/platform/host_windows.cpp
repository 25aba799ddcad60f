// Host stand-ins for the window calls: message boxes answered from a script and recorded,
// dialog items that keep their texts, the cursor, the keyboard state.
#include <string.h>

#include <string>

#include "platform/host_state.h"

using namespace host;

static int show_box(HWND owner, LPCSTR text, LPCSTR caption, UINT style, bool wide) {
  HOST_GUARD;  // a box may insert a disk while a writer thread looks at the drives
  HostState& s = state();
  if (s.box_hook) s.box_hook();
  int answer = IDOK;
  // A box with only an OK button has one possible answer and needs no script.
  bool ok_only = (style & 0xF) == MB_OK;
  if (s.answers.empty()) {
    if (!ok_only) ++s.unscripted;
  } else {
    answer = s.answers.front();
    s.answers.pop_front();
  }
  s.boxes.push_back(RecordedBox{owner, text ? text : "", caption ? caption : "", style, answer,
                               wide, s.dlg_texts.size(), s.repaints});
  if (!s.insertions.empty()) {
    s.drives[s.insertions.front().first] = s.insertions.front().second;
    s.insertions.pop_front();
  }
  return answer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  return show_box(owner, text, caption, style, false);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return show_box(owner, utf8_of(text).c_str(), utf8_of(caption).c_str(), style, true);
}

LRESULT SendDlgItemMessageA(HWND, int id, UINT message, WPARAM wparam, LPARAM) {
  state().dlg_messages.push_back(RecordedDlgMessage{id, message, wparam});
  return 0;
}

HWND GetDlgItem(HWND, int id) { return reinterpret_cast<HWND>(uintptr_t(0x10000 + id)); }

BOOL SetDlgItemTextA(HWND, int id, LPCSTR text) {
  state().dlg_texts.emplace_back(id, text ? text : "");
  return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  return SetDlgItemTextA(dialog, id, utf8_of(text).c_str());
}

// A control holds the text last set on it; like Win32, at most size - 1 bytes are copied.
UINT GetDlgItemTextA(HWND, int id, LPSTR text, int size) {
  if (size <= 0) return 0;
  std::string value;
  for (const auto& item : state().dlg_texts)
    if (item.first == id) value = item.second;
  size_t n = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
  memcpy(text, value.data(), n);
  text[n] = '\0';
  return UINT(n);
}

// The wide form reads the same text, held in UTF-8, as UTF-16; at most size - 1 units.
// Like Windows 95 and 98, a version outside the NT family answers nothing.
UINT GetDlgItemTextW(HWND, int id, LPWSTR text, int size) {
  if (size <= 0 || (state().version & 0x80000000u)) return 0;
  std::string value;
  for (const auto& item : state().dlg_texts)
    if (item.first == id) value = item.second;
  std::u16string wide;
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t code = extra ? c & (0x3F >> extra) : c;
    for (size_t k = 1; k <= extra && i + k < value.size(); ++k) code = code << 6 | (value[i + k] & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      wide += char16_t(0xD800 + ((code - 0x10000) >> 10));
      wide += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += char16_t(code);
    }
  }
  size_t n = wide.size() < size_t(size - 1) ? wide.size() : size_t(size - 1);
  memcpy(text, wide.data(), n * sizeof(WCHAR));
  text[n] = 0;
  return UINT(n);
}

SHORT GetKeyState(int key) {
  return key == VK_SHIFT && state().shift_down ? SHORT(0x8000) : SHORT(0);
}

BOOL InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }

BOOL UpdateWindow(HWND) {
  ++state().repaints;
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  static HCURSOR current;
  HCURSOR previous = current;
  current = cursor;
  return previous;
}

HFONT CreateFontIndirectA(const LOGFONTA*) {
  return reinterpret_cast<HFONT>(uintptr_t(0xF0F0));
}
