// The builder's text block: default folder, start-up message, title, information text.
#include "startup/text_block.h"
#include "base/bytes.h"

#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "base/app_state.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "ui/launchers.h"

// Copies the NUL-terminated text at `p` into `dest` (capacity bytes with the
// terminator); a text that does not fit makes the block unusable.
static const char* take_text(const char* p, const char* end, char* dest, uint32_t capacity) {
  uint32_t n = 0;
  while (p + n < end && p[n]) ++n;
  if (p + n >= end) fail_header_corrupt();  // no terminator inside the block
  if (dest) {
    if (n >= capacity) fail_header_corrupt();
    byte_copy(dest, p, n);
    dest[n] = '\0';
  }
  return p + n + 1;
}

// %NAME% in the builder's default folder, expanded as Windows expands it, in the wide
// form (a value may hold any character): an unknown name stays as written. A result
// longer than a folder may be leaves the folder as written, so the run then names the
// folder it could not make.
static void expand_folder() {
  WCHAR folder[PATH_CAPACITY];
  WCHAR expanded[PATH_CAPACITY];
  if (!utf8_to_wide(app.unzip_folder, folder, PATH_CAPACITY)) return;
  DWORD size = ExpandEnvironmentStringsW(folder, expanded, PATH_CAPACITY);
  if (size != 0 && size <= PATH_CAPACITY) wide_to_utf8(expanded, app.unzip_folder, FOLDER_TEXT_CAPACITY);
}

// The folder and the program to run are UTF-8 in a file whose texts are (CF_TEXTS_UTF8),
// else in the ANSI code page the builder of an older file wrote them in.
static void take_path_text(char* text, uint32_t capacity) {
  if (!(config_block.flags & CF_TEXTS_UTF8)) ansi_to_utf8(text, text, capacity);
}

static char* kept_block;

// The sender's texts: each a key byte and a NUL-terminated text, to the block's end. They
// stay where they were read, in the block, for as long as the program runs.
static void take_translations(const char* p, const char* end) {
  while (p < end) {
    uint8_t key = uint8_t(*p++);
    if (key >= TEXT_KEY_COUNT || key == MSG_MAIN_DIALOG) fail_header_corrupt();
    text_overrides[key] = p;
    texts_replaced = true;
    p = take_text(p, end, nullptr, 0);
  }
}

void read_text_block() {
  if (config_block.text_block_offset == 0) return;
  // Blocks that break the format (too long, inverted offsets, texts over their limits,
  // missing terminators) are refused like any other damage to the stub part.
  if (config_block.text_block_offset > config_block.archive_start) fail_header_corrupt();
  uint32_t length = config_block.archive_start - config_block.text_block_offset;
  bool run = (config_block.flags & CF_RUN) != 0;
  if (length > TEXT_BLOCK_CAPACITY + RUN_TEXT_SIZE + TRANSLATION_CAPACITY) fail_header_corrupt();
  if (span.spanned && !span.split) request_disk(1, true);
  // Kept to the end of the program: the sender's texts are used where they lie. (Only
  // tests read the block twice.)
  if (kept_block) LocalFree(kept_block);
  char* block = kept_block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, length));
  if (!block) fail_header_corrupt();
  if (!seek_to(archive_handle, config_block.text_block_offset)) fail_header_corrupt();
  if (_lread(archive_handle, block, length) != length) fail_header_corrupt();

  const char* end = block + length;
  const char* p = take_text(block, end, app.unzip_folder, PATH_CAPACITY);
  take_path_text(app.unzip_folder, FOLDER_TEXT_CAPACITY);
  if (config_block.flags & CF_EXPAND_FOLDER) expand_folder();
  p = take_text(p, end, about_text, INFO_TEXT_SIZE);
  char message[STARTUP_MESSAGE_SIZE];
  p = take_text(p, end, message, STARTUP_MESSAGE_SIZE);
  if (message[0]) {
    app.startup_message = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE));
    if (app.startup_message) byte_copy(app.startup_message, message, text_length(message) + 1);
  }
  bool title = (config_block.flags & CF_CUSTOM_TITLE) != 0;
  p = take_text(p, end, title ? app.custom_title : nullptr, CUSTOM_TITLE_SIZE);
  p = take_text(p, end, app.info_text, INFO_TEXT_SIZE);
  if (run) {
    p = take_text(p, end, app.run_command, RUN_TEXT_SIZE);
    take_path_text(app.run_command, RUN_COMMAND_CAPACITY);
  }
  take_translations(p, end);
}
