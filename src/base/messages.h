// The message table: every numbered text of the program, and the main dialog template.
#pragma once

#include "base/text_keys.h"
#include "platform/platform.h"

// The sender's text for each key, UTF-8 in the text block, or null for the default.
extern const char* text_overrides[TEXT_KEY_COUNT];
// Set when the text block holds any of the sender's texts.
extern bool texts_replaced;
// The caption of every box: the sender's, or "Vellox Self-Extractor".
const char* app_caption();

enum {
  RESOURCE_WORK_SIZE = 5619,   // unpacked resource block, guard bytes at its end
  GUARD_POSITION = 5617,       // 0xDE here, 0xAD at the next byte
  PASSWORD_WORK_SIZE = 600,
  MAIN_TEMPLATE_COPY = 1024,   // bytes copied from entry 52 for the dialog
};

// The sender's text for the entry, else its first byte in resource_block. Either is
// UTF-8 (the built-in texts are ASCII).
const char* message_text(int index);
