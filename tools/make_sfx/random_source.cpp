#include "make_sfx/random_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "make_sfx/failure.h"

static bool from_getrandom(uint8_t* out, size_t count) {
  while (count) {
    ssize_t n = getrandom(out, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= size_t(n);
  }
  return true;
}

static bool from_urandom(uint8_t* out, size_t count) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (count) {
    ssize_t n = read(fd, out, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out += n;
    count -= size_t(n);
  }
  close(fd);
  return count == 0;
}

void random_fill(uint8_t* out, size_t count) {
  if (!from_getrandom(out, count) && !from_urandom(out, count))
    refuse("the system's random source (getrandom, /dev/urandom) did not answer");
}
