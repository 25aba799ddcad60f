// Looking up a text of the message table that start-up unpacked into resource_block.
#include "base/app_state.h"
#include "base/messages.h"
#include "base/error_frame.h"
#include "base/resource_pack.h"

const char* text_overrides[TEXT_KEY_COUNT];
bool texts_replaced;

const char* message_text(int index) {
  if (text_overrides[index]) return text_overrides[index];
  return reinterpret_cast<const char*>(app.resource_block) + message_offsets[index];
}

const char* app_caption() {
  return text_overrides[KEY_CAPTION] ? text_overrides[KEY_CAPTION] : APP_CAPTION;
}
