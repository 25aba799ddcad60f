#include "make_sfx/file_io.h"

#include "make_sfx/failure.h"
#include "make_sfx/system.h"

namespace {

const size_t PIPE_CHUNK = size_t(1) << 20;

}  // namespace

Bytes read_input_file(const std::string& path, const char* what) {
  int fd = sys_open_read(path);
  if (fd < 0) refuse(std::string("cannot open the ") + what + " " + path + ": " + sys_error());
  // A file is read in one piece of its size: grown chunk by chunk, the buffer of an input
  // of several GiB would take twice that while it doubles. A pipe has no size to ask for.
  long long size = sys_file_size(fd);
  Bytes data;
  if (size >= 0) {
    data.resize(size_t(size));
    for (size_t at = 0; at < data.size();) {
      long long got = sys_pread(fd, data.data() + at, data.size() - at, at);
      if (got <= 0) refuse(std::string("cannot read the ") + what + " " + path);
      at += size_t(got);
    }
  } else {
    for (;;) {
      size_t at = data.size();
      data.resize(at + PIPE_CHUNK);
      long long got = sys_read(fd, data.data() + at, PIPE_CHUNK);
      if (got < 0) refuse(std::string("cannot read the ") + what + " " + path);
      data.resize(at + size_t(got));
      if (got == 0) break;
    }
  }
  sys_close(fd);
  return data;
}
