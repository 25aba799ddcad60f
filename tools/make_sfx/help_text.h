// The help text, made in a string and reflowed to fit an 80-column console (the Windows
// console wraps a line that fills its last column): paragraphs of prose, at the margin or
// under an option, are rewrapped; other lines are broken only where they are too long.
#pragma once

#include <string>

const size_t HELP_WIDTH = 79;

// Appends printf-formatted text to `out`.
void say(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// `text` with every line at most HELP_WIDTH columns (UTF-8 characters counted as one).
std::string wrapped_help(const std::string& text);
