/*
 * Holds the builder's exits. refuse and refuse_list print to stderr, then run the clean-up set by
 * set_failure_cleanup, flush, and leave with EXIT_REFUSED. usage_error calls exit with EXIT_USAGE
 * and does not run the clean-up.
 */
#include "make_sfx/failure.h"

#include <stdio.h>
#include <stdlib.h>

#include "make_sfx/system.h"

namespace {

void (*failure_cleanup)() = nullptr;

// Leaves at once (_exit): compressing threads may still run, and the static destructors that
// exit() runs would pull their state away under them.
[[noreturn]] void leave_refused() {
  if (failure_cleanup) failure_cleanup();
  fflush(stdout);
  fflush(stderr);
  sys_exit_now(EXIT_REFUSED);
}

}  // namespace

void set_failure_cleanup(void (*cleanup)()) { failure_cleanup = cleanup; }

void refuse(const std::string& why) {
  fprintf(stderr, "make-sfx: %s\n", why.c_str());
  leave_refused();
}

const char USAGE_LINE[] = "Usage: make-sfx [options] INPUT OUTPUT.exe";

void usage_error(const std::string& why) {
  fprintf(stderr, "make-sfx: %s\n%s (make-sfx --help lists every option)\n", why.c_str(), USAGE_LINE);
  exit(EXIT_USAGE);
}

namespace {

const size_t LISTED_ITEMS = 10;

}  // namespace

void refuse_list(const std::string& heading, const std::vector<std::string>& items,
                 const std::string& hint) {
  fprintf(stderr, "make-sfx: %s\n", heading.c_str());
  // Thirteen items print ten lines, then "and 3 more".
  for (size_t i = 0; i < items.size() && i < LISTED_ITEMS; ++i)
    fprintf(stderr, "  %s\n", items[i].c_str());
  if (items.size() > LISTED_ITEMS) fprintf(stderr, "  and %zu more\n", items.size() - LISTED_ITEMS);
  fprintf(stderr, "%s\n", hint.c_str());
  leave_refused();
}

// Only n == 1 takes the singular, so 0 gives "0 entries".
std::string count_text(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
