// Where the builder takes the password from: a file or standard input, never the command
// line, which every user of the machine can read while the builder runs.
#pragma once

#include <string>

// UTF-16 units the stub's password dialog reads: 254 characters, two for each one
// outside the Basic Multilingual Plane.
enum { PASSWORD_LIMIT = 254 };

// The first line of `password_file`, or of standard input when that is empty (asked for
// twice, without echo, when standard input is a terminal). Refuses an empty password and
// one the stub could not take whole. The password is used as its UTF-8 bytes, which the
// stub tries first with what the user types; so one that is not UTF-8 is refused too.
std::string read_password(const std::string& password_file);
