#include "make_sfx/text_block.h"

#include "make_sfx/failure.h"
#include "base/limits.h"

namespace {

struct TextLimit {
  const char* what;
  const std::string* text;
  size_t limit;  // characters, terminator not counted
};

void check_text(const TextLimit& t) {
  if (t.text->size() > t.limit)
    refuse(std::string(t.what) + " is " + std::to_string(t.text->size()) +
           " characters; at most " + std::to_string(t.limit) + " fit");
}

}  // namespace

Bytes build_text_block(const BuildOptions& options) {
  const std::string unused;  // text 2: the stub reads past it
  const TextLimit texts[] = {
      {"folder (--folder)", &options.folder, PATH_CAPACITY - 1},
      {"text 2", &unused, 0},
      {"start-up message (--message)", &options.message, STARTUP_MESSAGE_SIZE - 1},
      {"title (--title)", &options.title, CUSTOM_TITLE_SIZE - 1},
      {"information text (--info)", &options.info, INFO_TEXT_SIZE - 1},
  };
  Bytes block;
  for (const TextLimit& t : texts) {
    check_text(t);
    block.insert(block.end(), t.text->begin(), t.text->end());
    block.push_back(0);
  }
  if (block.size() > TEXT_BLOCK_CAPACITY)
    refuse("the texts take " + std::to_string(block.size()) + " bytes with their terminators; at most " +
           std::to_string(TEXT_BLOCK_CAPACITY) + " fit");
  return block;
}
