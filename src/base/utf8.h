// UTF-8 names. Entries flagged as UTF-8 (and Unicode Path fields) carry their names in
// UTF-8; the wide Win32 calls take UTF-16. The stub has its own strict conversion so that
// what is refused (overlong forms, surrogates, values past U+10FFFF, truncated
// sequences) does not depend on the system's converter: an overlong '/' or '.' must never
// reach a path.
#pragma once

#include "platform/platform.h"

// True when the first `length` bytes of `text` are strict UTF-8.
bool utf8_is_valid(const char* text, uint32_t length);
// UTF-16 units the NUL-terminated strict UTF-8 `text` converts to.
uint32_t utf16_length(const char* text);
// Converts NUL-terminated UTF-8 to NUL-terminated UTF-16; false, with `dest` empty, when
// the text is not strict UTF-8 or needs more than `capacity` units with the NUL.
bool utf8_to_wide(const char* text, WCHAR* dest, uint32_t capacity);
// Converts NUL-terminated UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD); false, with
// the text cut at a character boundary, when it needs more than `capacity` bytes.
bool wide_to_utf8(const WCHAR* text, char* dest, uint32_t capacity);
// Converts NUL-terminated text in the ANSI code page (texts written by older builders) to
// UTF-8; `dest` may be `text`. False, with the text cut, when it does not fit.
bool ansi_to_utf8(const char* text, char* dest, uint32_t capacity);
