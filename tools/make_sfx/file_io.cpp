#include "make_sfx/file_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "make_sfx/failure.h"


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
