#include "base/show_text.h"

#include "base/error_frame.h"
#include "base/limits.h"
#include "base/refresh.h"
#include "base/utf8.h"

namespace {

enum { CAPTION_CAPACITY = 32 };

}  // namespace

int show_message_box(HWND owner, const char* text, UINT style, TextCode code) {
  progress_refresh();
  if (code == TEXT_ANSI) return MessageBoxA(owner, text, APP_CAPTION, style);
  WCHAR wide[MESSAGE_BUFFER_SIZE];
  WCHAR caption[CAPTION_CAPACITY];
  utf8_to_wide(text, wide, MESSAGE_BUFFER_SIZE);
  utf8_to_wide(APP_CAPTION, caption, CAPTION_CAPACITY);
  return MessageBoxW(owner, wide, caption, style);
}

void show_item_text(HWND dialog, int id, const char* text, TextCode code) {
  if (code == TEXT_ANSI) {
    SetDlgItemTextA(dialog, id, text);
    return;
  }
  WCHAR wide[MESSAGE_BUFFER_SIZE];
  utf8_to_wide(text, wide, MESSAGE_BUFFER_SIZE);
  SetDlgItemTextW(dialog, id, wide);
}
