// Where the builder takes the password from: a file or standard input, never the command
// line, which every user of the machine can read while the builder runs.
#pragma once

#include <string>

enum { PASSWORD_LIMIT = 254 };  // characters the stub's password dialog reads

// The first line of `password_file`, or of standard input when that is empty (asked for
// twice, without echo, when standard input is a terminal). Refuses an empty password and
// one the stub could not take whole.
std::string read_password(const std::string& password_file);
