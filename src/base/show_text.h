// Showing texts that may name an entry. A text is in the ANSI code page, or in UTF-8
// when it names an entry whose name was stored as UTF-8; such texts go through the wide
// calls so that any name shows as written. All other texts, and every caption, stay on
// the ANSI calls.
#pragma once

#include "platform/platform.h"

enum TextCode { TEXT_ANSI = 0, TEXT_UTF8 = 1 };

// A message box with the caption "Vellox Self-Extractor", the dialog brought up to date
// behind it first (base/refresh.h).
int show_message_box(HWND owner, const char* text, UINT style, TextCode code);
void show_item_text(HWND dialog, int id, const char* text, TextCode code);
