// Looking up a text of the message table that start-up unpacked into resource_block.
#include "base/app_state.h"
#include "base/messages.h"
#include "base/resource_pack.h"

const char* message_text(int index) {
  return reinterpret_cast<const char*>(app.resource_block) + message_offsets[index];
}
