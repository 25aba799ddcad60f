#include "make_sfx/failure.h"

#include <stdio.h>
#include <stdlib.h>

void refuse(const std::string& why) {
  fprintf(stderr, "make-sfx: %s\n", why.c_str());
  exit(EXIT_REFUSED);
}

void usage_error(const std::string& why) {
  fprintf(stderr, "make-sfx: %s (see make-sfx --help)\n", why.c_str());
  exit(EXIT_USAGE);
}
