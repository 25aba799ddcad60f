// Every file the builder writes goes under a temporary name in its final folder and is
// renamed into place only when the whole build has succeeded, so a build that fails or is
// interrupted (a refusal, a full disk, Ctrl-C) leaves no half file and keeps an older
// OUTPUT as it was. The temporary names are kept in a list that a refusal (refuse()) and
// the handlers of SIGINT, SIGTERM and SIGHUP remove.
#pragma once

#include <stdint.h>

#include <string>

struct OutFile {
  std::string path;   // the final name
  std::string temp;   // where it is written until out_commit renames it
  int fd;             // -1 once closed
  uint64_t size;      // bytes written, the file's length (pwrite never extends it)
  uint64_t sum_from;  // words from this offset on are summed into word_sum
  uint64_t word_sum;  // 16-bit little-endian words of [sum_from, size), unfolded (PE checksum)
};

// Installs the signal handlers and the clean-up of refuse(); SIGXFSZ is ignored, so a
// file-size limit fails a write with EFBIG, which is reported, instead of killing us.
void install_output_cleanup();

// A new temporary file beside `path`; refuses (naming `path`) when it cannot be made.
OutFile out_create(const std::string& path);
// Appends; refuses naming the final path on any error (a full disk, say).
void out_write(OutFile& f, const void* data, size_t n);
// Overwrites bytes already written (the finished head of a self-extractor).
void out_pwrite(OutFile& f, uint64_t at, const void* data, size_t n);
// Overwrites bytes that were written as zeros, counting the new ones into word_sum (a 7z
// signature header, known only once the archive behind it is written).
void out_patch_zeros(OutFile& f, uint64_t at, const void* data, size_t n);
// Makes the file executable (as the umask allows), closes it and renames it into place.
void out_commit(OutFile& f);

// A temporary file of its own that nobody else can see (already unlinked), for spilling
// what does not fit in memory; -1 refused.
int anonymous_temp_file(const std::string& beside);

// Makes the folder `path` and any missing folder above it; a failed build removes those
// it made. Refuses when one cannot be made.
void make_folders(const std::string& path);

// Removes every temporary file still listed, and the folders made for them
// (async-signal-safe).
void remove_temp_files();
