#include "base/show_text.h"

#include "base/config_block.h"
#include "base/error_frame.h"
#include "base/limits.h"
#include "base/messages.h"
#include "base/refresh.h"
#include "base/utf8.h"

TextCode builder_text_code() {
  return (config_block.flags & CF_TEXTS_UTF8) ? TEXT_UTF8 : TEXT_ANSI;
}

// wsprintfA writes at most 1,024 bytes, which may end inside a character of a long UTF-8
// path: such a text is shown without its cut-off run of characters outside ASCII rather
// than not at all.
static void widen_text(const char* text, WCHAR* wide, uint32_t capacity) {
  if (utf8_to_wide(text, wide, capacity)) return;
  char whole[MESSAGE_BUFFER_SIZE];
  uint32_t n = 0;
  while (text[n] && n < MESSAGE_BUFFER_SIZE - 1) whole[n] = text[n], ++n;
  while (n && (whole[n - 1] & 0x80)) --n;
  whole[n] = '\0';
  utf8_to_wide(whole, wide, capacity);
}

int show_message_box(HWND owner, const char* text, UINT style, TextCode code) {
  return show_captioned_box(owner, text, app_caption(), style, code);
}

int show_captioned_box(HWND owner, const char* text, const char* caption, UINT style,
                       TextCode code) {
  progress_refresh();
  if (code == TEXT_ANSI) return MessageBoxA(owner, text, caption, style);
  WCHAR wide[MESSAGE_BUFFER_SIZE];
  WCHAR wide_caption[CUSTOM_TITLE_SIZE];
  widen_text(text, wide, MESSAGE_BUFFER_SIZE);
  utf8_to_wide(caption, wide_caption, CUSTOM_TITLE_SIZE);
  return MessageBoxW(owner, wide, wide_caption, style);
}

void show_item_text(HWND dialog, int id, const char* text, TextCode code) {
  if (code == TEXT_ANSI) {
    SetDlgItemTextA(dialog, id, text);
    return;
  }
  WCHAR wide[MESSAGE_BUFFER_SIZE];
  widen_text(text, wide, MESSAGE_BUFFER_SIZE);
  SetDlgItemTextW(dialog, id, wide);
}
