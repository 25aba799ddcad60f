#include "make_sfx/password_input.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "make_sfx/failure.h"
#include "make_sfx/utf8.h"

namespace {

// One line without its line end (LF or CR LF); false at the end of the input.
bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string ask_on_terminal(const char* prompt) {
  fprintf(stderr, "%s", prompt);
  fflush(stderr);
  termios saved;
  bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line;
  bool got = read_line(std::cin, line);
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  fprintf(stderr, "\n");
  if (!got) refuse("no password was typed");
  return line;
}

std::string from_standard_input() {
  if (isatty(STDIN_FILENO)) {
    std::string first = ask_on_terminal("Password: ");
    if (ask_on_terminal("Password again: ") != first) refuse("the two passwords differ");
    return first;
  }
  std::string line;
  if (!read_line(std::cin, line)) refuse("no password on standard input");
  return line;
}

std::string from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read the password file " + path);
  std::string line;
  if (!read_line(in, line)) refuse("the password file " + path + " is empty");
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
  size_t units = utf16_units(password);
  if (units > PASSWORD_LIMIT)
    refuse("the password has " + std::to_string(units) +
           " characters; the self-extractor reads at most " + std::to_string(PASSWORD_LIMIT) +
           " (one outside the Basic Multilingual Plane counts as two)");
  return password;
}
