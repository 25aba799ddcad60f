// make-sfx --texts FILE: the sender's texts in place of the self-extractor's own. FILE is
// UTF-8, one KEY=text a line (README.md lists the keys); a key left out keeps its default.
// Each text is checked against its default's placeholders and its limit, and written
// behind the text block as a key byte and the text with its terminator.
#pragma once

#include <cstddef>
#include <string>

#include "make_sfx/bytes.h"

struct TextKeyInfo {
  const char* name;          // the key as the file gives it
  int key;                   // the stub's number (base/text_keys.h)
  size_t limit;              // bytes the stub takes, terminator not counted
  const char* default_text;  // the self-extractor's own text
};

// Every key, in the stub's order.
extern const TextKeyInfo TEXT_KEYS[];
extern const size_t TEXT_KEY_TOTAL;

// The placeholders of a wsprintfA format, each as its kind ("d", "s", "lx"); "%%" is none.
// False when a '%' starts no placeholder the self-extractor's texts use.
bool placeholder_kinds(const std::string& text, std::string* kinds);

// Whether the bytes parse_texts answered hold a text for `key`.
bool texts_have_key(const Bytes& block, int key);

// Reads FILE and answers the bytes to put behind the text block (empty: nothing differs
// from the defaults); refuses the file, naming the line and the key, where it is wrong.
Bytes read_texts_file(const std::string& path);
// The same for the file's contents; `path` names it in messages.
Bytes parse_texts(const std::string& path, const std::string& contents);
