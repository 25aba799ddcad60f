// A ZIP INPUT as the record reader sees it: bytes read by offset from the file, never the
// whole file in memory. A pipe, which cannot be read by offset, and an archive the builder
// rewrites (zip_normalise.h) go into a temporary file of their own first.
#pragma once

#include <stdint.h>

#include <string>

#include "make_sfx/bytes.h"

struct ZipInput {
  std::string path;  // the INPUT, for messages
  int fd;            // the file, or the temporary file that stands in for it
  uint64_t size;
};

// Opens the file at `path`; a pipe is copied into a temporary file beside `spill_beside`.
// Refuses, naming `path`, when it cannot be read.
void input_open(ZipInput& in, const std::string& path, const std::string& spill_beside);
// Reads from `fd` (`size` bytes, a temporary file) from now on.
void input_replace(ZipInput& in, int fd, uint64_t size);
inline uint64_t input_size(const ZipInput& in) { return in.size; }
// `n` bytes at `at`; false when the input ends before them. Refuses on a read error.
bool input_read(const ZipInput& in, uint64_t at, void* to, size_t n);
// The same into a buffer of their own; empty when the input ends before them.
Bytes input_bytes(const ZipInput& in, uint64_t at, uint64_t n);
// Whether the input holds the 4-byte signature `sig` at `at`.
bool input_has_sig(const ZipInput& in, uint64_t at, uint32_t sig);

// A temporary file written front to back (a pipe's bytes, a rewritten archive).
struct Spill {
  int fd;
  uint64_t size;
  std::string beside;  // for messages
};
Spill spill_create(const std::string& beside);
void spill_write(Spill& s, const void* data, size_t n);
