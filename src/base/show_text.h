// Showing texts that may be in any language. A text is in the ANSI code page, or in UTF-8
// when it names an entry whose name was stored as UTF-8 or is one of the builder's texts
// marked CF_TEXTS_UTF8; such texts go through the wide calls so that they show as
// written. All other texts stay on the ANSI calls.
#pragma once

#include "platform/platform.h"

enum TextCode { TEXT_ANSI = 0, TEXT_UTF8 = 1 };

// How the builder's start-up message, title and information text are coded.
TextCode builder_text_code();

// A message box with the caption "Vellox Self-Extractor", the dialog brought up to date
// behind it first (base/refresh.h).
int show_message_box(HWND owner, const char* text, UINT style, TextCode code);
// A message box with a caption of its own (at most CUSTOM_TITLE_SIZE bytes with the
// terminator), coded like the text.
int show_captioned_box(HWND owner, const char* text, const char* caption, UINT style,
                       TextCode code);
void show_item_text(HWND dialog, int id, const char* text, TextCode code);
