#include "make_sfx/failure.h"

#include <stdio.h>
#include <stdlib.h>

void refuse(const std::string& why) {
  fprintf(stderr, "make-sfx: %s\n", why.c_str());
  exit(EXIT_REFUSED);
}

const char USAGE_LINE[] = "Usage: make-sfx [options] INPUT OUTPUT.exe";

void usage_error(const std::string& why) {
  fprintf(stderr, "make-sfx: %s\n%s (make-sfx --help lists every option)\n", why.c_str(), USAGE_LINE);
  exit(EXIT_USAGE);
}
