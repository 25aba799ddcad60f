#include "make_sfx/file_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "make_sfx/failure.h"

namespace {

const mode_t OUTPUT_MODE = 0777;  // an executable, narrowed by the umask

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const Bytes& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

Bytes read_input_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(std::string("cannot open the ") + what + " " + path + ": " + strerror(errno));
  // A file is read in one piece of its size: grown byte by byte, the buffer of an input of
  // several GiB would take twice that while it doubles. A pipe has no size to ask for.
  std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
  if (size >= 0 && in.seekg(0, std::ios::beg)) {
    Bytes data(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), size))
      refuse(std::string("cannot read the ") + what + " " + path);
    return data;
  }
  in.clear();
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) refuse(std::string("cannot read the ") + what + " " + path);
  return data;
}

void write_output(const std::string& path, const Bytes& data) {
  std::string temp = folder_of(path) + "/.make-sfx-XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) refuse("cannot create a file next to " + path + ": " + strerror(errno));
  mode_t mask = umask(0);
  umask(mask);
  bool written = write_all(fd, data) && fchmod(fd, OUTPUT_MODE & ~mask) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    std::string why = strerror(errno);
    unlink(temp.c_str());
    refuse("cannot write " + path + ": " + why);
  }
}
