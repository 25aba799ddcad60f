/*
 * Takes the builder's password from the first line of a file or of standard input, then checks it
 * before it is used. When standard input is a terminal it is asked for twice with hidden typing
 * and both entries must match. Every failure, including the final checks in read_password for
 * emptiness, NUL bytes, UTF-8 and length, ends in refuse().
 */
#include "make_sfx/password_input.h"

#include <stdio.h>

#include <iostream>

#include "make_sfx/failure.h"
#include "make_sfx/system.h"
#include "make_sfx/utf8.h"

namespace {

// Bytes read per call; from_file stops once the text holds a newline, so little past the first
// line is read.
const size_t FILE_CHUNK = 4096;

// Drops the CR of a CR LF line end.
void drop_return(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// One line without its line end (LF or CR LF); false at the end of the input.
bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  drop_return(line);
  return true;
}

std::string ask_on_terminal(const char* prompt) {
  fprintf(stderr, "%s", prompt);
  fflush(stderr);
  std::string line;
  bool got = sys_read_hidden_line(line);
  // A trailing CR is dropped, so a CR LF ending neither joins the password nor makes the two
  // entries differ.
  drop_return(line);
  // Typing was not echoed, so the line end is written here to move the terminal past the prompt.
  fprintf(stderr, "\n");
  if (!got) refuse("no password was typed");
  return line;
}

std::string from_standard_input() {
  if (sys_is_terminal(0)) {
    std::string first = ask_on_terminal("Password: ");
    // The second entry must match the first exactly, byte for byte.
    if (ask_on_terminal("Password again: ") != first) refuse("the two passwords differ");
    return first;
  }
  std::string line;
  // Only the first line of piped input is used; the rest is left unread.
  if (!read_line(std::cin, line)) refuse("no password on standard input");
  return line;
}

std::string from_file(const std::string& path) {
  int fd = sys_open_read(path);
  if (fd < 0) refuse("cannot read the password file " + path);
  std::string text;
  char chunk[FILE_CHUNK];
  long long got = 0;
  // The loop ends when a newline has arrived, at end of input (0) or on an error (negative); `got`
  // keeps that last answer for the check below.
  while (text.find('\n') == std::string::npos && (got = sys_read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, size_t(got));
  sys_close(fd);
  // A failed read is refused even when earlier chunks had arrived.
  if (got < 0) refuse("cannot read the password file " + path);
  if (text.empty()) refuse("the password file " + path + " is empty");
  // With no newline find answers npos and substr takes the whole text; "abc\r\nxyz" gives "abc\r",
  // then "abc".
  std::string line = text.substr(0, text.find('\n'));
  drop_return(line);
  return line;
}

}  // namespace

std::string read_password(const std::string& password_file) {
  std::string password = password_file.empty() ? from_standard_input() : from_file(password_file);
  if (password.empty()) refuse("the password is empty");
  if (password.find('\0') != std::string::npos) refuse("the password holds a NUL byte");
  if (!is_utf8(password))
    refuse("the password is not UTF-8; give it in UTF-8, the form in which the "
           "self-extractor tries what the user types");
  // Each character outside the Basic Multilingual Plane counts two units: 200 plain ones and 30
  // such ones make 260, over the limit of 254.
  size_t units = utf16_units(password);
  if (units > PASSWORD_LIMIT)
    refuse("the password has " + std::to_string(units) +
           " characters; the self-extractor reads at most " + std::to_string(PASSWORD_LIMIT) +
           " (one outside the Basic Multilingual Plane counts as two)");
  return password;
}
