/*
 * Gives the record reader reads by offset over the input. input_open uses the file directly when
 * its size is known. Otherwise it copies the stream in 1 MiB chunks into a spill file and swaps
 * that in with input_replace. input_read loops over partial pread results, so callers get every
 * byte or a refusal.
 */
#include "make_sfx/zip_input.h"

#include "make_sfx/failure.h"
#include "make_sfx/out_file.h"
#include "make_sfx/system.h"

namespace {

const size_t PIPE_CHUNK = size_t(1) << 20;

}  // namespace

void input_open(ZipInput& in, const std::string& path, const std::string& spill_beside) {
  in.path = path;
  in.fd = sys_open_read(path);
  if (in.fd < 0) refuse("cannot open the input " + path + ": " + sys_error());
  long long size = sys_file_size(in.fd);
  if (size >= 0) {
    in.size = uint64_t(size);
    return;
  }
  Spill spill = spill_create(spill_beside);
  Bytes chunk(PIPE_CHUNK);
  for (;;) {
    long long got = sys_read(in.fd, chunk.data(), chunk.size());
    if (got < 0) refuse("cannot read the input " + path);
    if (got == 0) break;
    spill_write(spill, chunk.data(), size_t(got));
  }
  input_replace(in, spill.fd, spill.size);
}

void input_replace(ZipInput& in, int fd, uint64_t size) {
  sys_close(in.fd);
  in.fd = fd;
  in.size = size;
}

bool input_read(const ZipInput& in, uint64_t at, void* to, size_t n) {
  // Two comparisons keep at + n from overflowing. For example, with size 100, at 90 and n 20, the
  // test 20 > 10 answers false.
  if (at > in.size || n > in.size - at) return false;
  uint8_t* p = static_cast<uint8_t*>(to);
  while (n > 0) {
    long long got = sys_pread(in.fd, p, n, at);
    // A read of zero bytes also refuses, since the loop would otherwise never finish.
    if (got <= 0) refuse("cannot read the input " + in.path + (got < 0 ? ": " + sys_error() : ""));
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

Bytes input_bytes(const ZipInput& in, uint64_t at, uint64_t n) {
  if (at > in.size || n > in.size - at) return Bytes();
  Bytes b(static_cast<size_t>(n));
  input_read(in, at, b.data(), b.size());
  return b;
}

bool input_has_sig(const ZipInput& in, uint64_t at, uint32_t sig) {
  uint8_t b[4];
  return input_read(in, at, b, 4) && (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24) == sig;
}

Spill spill_create(const std::string& beside) { return Spill{anonymous_temp_file(beside), 0, beside}; }

void spill_write(Spill& s, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Each write goes at the running size, so the spill grows front to back whatever the
    // descriptor's file position.
    long long put = sys_pwrite(s.fd, p, n, s.size);
    if (put <= 0) refuse("cannot write a temporary file next to " + s.beside + ": " + sys_error());
    p += put;
    s.size += uint64_t(put);
    n -= size_t(put);
  }
}
