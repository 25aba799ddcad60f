#include "make_sfx/text_block.h"

#include "make_sfx/failure.h"
#include "make_sfx/texts_file.h"
#include "base/text_keys.h"
#include "make_sfx/utf8.h"
#include "base/config_block.h"
#include "base/limits.h"

namespace {

struct TextLimit {
  const char* what;
  const std::string* text;
  size_t limit;     // bytes the stub's buffer holds, terminator not counted
  bool shown_wide;  // UTF-8 (and so shown and used through the wide calls) when the texts are
};

void check_text(const TextLimit& t, bool utf8) {
  // The stub holds each text in a buffer of bytes, so the bytes count: in UTF-8 a
  // character outside ASCII takes 2 to 4 of them.
  if (t.text->size() > t.limit)
    refuse(std::string(t.what) + " is " + std::to_string(t.text->size()) + " bytes" +
           (utf8 && t.shown_wide ? " in UTF-8" : "") + "; at most " + std::to_string(t.limit) +
           " fit");
}

// The program's path: a quoted path whole, else the first word. It must stay inside the
// destination folder: not absolute, and no ".." that climbs above it.
void check_run_program(const std::string& run) {
  size_t start = run.empty() || run[0] != '"' ? 0 : 1;
  size_t end = run.find(start ? '"' : ' ', start);
  if (start && end == std::string::npos) refuse("--run: the program's opening quote is not closed");
  std::string program = run.substr(start, end == std::string::npos ? end : end - start);
  if (program.empty()) refuse("--run names no program");
  if (program[0] == '\\' || program[0] == '/' || program.find(':') != std::string::npos)
    refuse("--run: the program " + program + " must be relative to the destination folder");
  int depth = 0;
  size_t part = 0;
  while (part <= program.size()) {
    size_t next = program.find_first_of("\\/", part);
    if (next == std::string::npos) next = program.size();
    std::string name = program.substr(part, next - part);
    if (name == "..") --depth;
    else if (!name.empty() && name != ".") ++depth;
    if (depth < 0)
      refuse("--run: the program " + program + " leads outside the destination folder");
    part = next + 1;
  }
}

}  // namespace

Bytes build_text_block(BuildOptions& options) {
  const TextLimit texts[] = {
      {"folder (--folder)", &options.folder, PATH_CAPACITY - 1, true},
      // Older stubs read past text 2; newer ones show it in place of their About text.
      {"About text (--about)", &options.about, INFO_TEXT_SIZE - 1, true},
      {"start-up message (--message)", &options.message, STARTUP_MESSAGE_SIZE - 1, true},
      {"title (--title)", &options.title, CUSTOM_TITLE_SIZE - 1, true},
      {"information text (--info)", &options.info, INFO_TEXT_SIZE - 1, true},
  };
  // Texts, the folder and the program to run outside ASCII are taken by the wide calls,
  // which the self-extractor gives them in UTF-8; a file whose texts are all ASCII keeps
  // the flag clear and reads as it always did.
  const TextLimit run = {"program to run (--run)", &options.run, RUN_TEXT_SIZE - 1, true};
  bool utf8 = !is_ascii(options.run);
  for (const TextLimit& t : texts)
    if (t.shown_wide && !is_ascii(*t.text)) utf8 = true;
  if (utf8) {
    for (const TextLimit* t = texts; t <= texts + 5; ++t) {
      const TextLimit& text = t < texts + 5 ? *t : run;
      if (text.shown_wide && !is_utf8(*text.text))
        refuse(std::string(text.what) + " is not UTF-8 (" + escaped_name(*text.text) +
               "); give texts outside ASCII in UTF-8");
    }
    options.flags |= CF_TEXTS_UTF8;
  }
  Bytes block;
  for (const TextLimit& t : texts) {
    check_text(t, utf8);
    block.insert(block.end(), t.text->begin(), t.text->end());
    block.push_back(0);
  }
  if (block.size() > TEXT_BLOCK_CAPACITY)
    refuse("the texts take " + std::to_string(block.size()) + " bytes with their terminators; at most " +
           std::to_string(TEXT_BLOCK_CAPACITY) + " fit");
  // The run text follows, outside that count; stubs read it only with CF_RUN.
  if (!options.run.empty()) {
    check_text(run, utf8);
    check_run_program(options.run);
    block.insert(block.end(), options.run.begin(), options.run.end());
    block.push_back(0);
  }
  // Then the sender's texts, to the block's end.
  if (!options.texts_path.empty()) {
    Bytes texts = read_texts_file(options.texts_path);
    if (!options.about.empty() && texts_have_key(texts, MSG_ABOUT))
      refuse("--about and the key ABOUT of --texts both give the About text; give one");
    block.insert(block.end(), texts.begin(), texts.end());
    // The sender's caption frames the start-up message and the -info box too: those texts
    // are then taken as UTF-8 like it (ASCII reads the same either way).
    if (!texts.empty()) options.flags |= CF_TEXTS_UTF8;
  }
  return block;
}
