// The builder's command line: `make-sfx [options] INPUT OUTPUT.exe`, or the older
// `make-sfx [options] STUB INPUT OUTPUT`.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "make_sfx/entry_compress.h"

struct BuildOptions {
  std::string stub_path;    // the stub executable to copy; empty: the installed one
  bool win64;               // --win64: the installed 64-bit stub instead of the 32-bit one
  bool quiet;               // -q: print nothing but errors
  std::string input_path;   // a ZIP file, or a folder to pack
  std::string output_path;  // the self-extractor to write
  std::string folder;       // text 1: default destination folder
  std::string message;      // text 3: start-up message
  std::string title;        // text 4: window title (sets CF_CUSTOM_TITLE)
  std::string about;        // text 2: the About box's text in place of the stub's own
  std::string info;         // text 5: information text shown by -info
  std::string run;          // text 6 (CF_RUN): program to run after unpacking, with arguments
  std::string texts_path;   // --texts: the sender's texts in place of the self-extractor's own
  std::string password_file;  // --password-file: where the password is; else standard input
  std::string volume_size_text;  // --volume-size as given
  uint64_t volume_size;     // bytes a disk holds; 0: one self-extractor file, not a set
  std::string split_size_text;  // --split as given
  uint64_t split_size;      // most bytes of a split set's volume; 0: no split set
  uint32_t flags;           // ConfigFlags
  bool header_crc;          // false: header_crc is written as 0
  bool encrypt;             // encrypt the packed folder's files (sets CF_PASSWORD)
  std::string icon_path;    // --icon: the .ico file whose images replace the stub's icon
  // --version-info KEY=VALUE pairs, in the order given (values UTF-8)
  std::vector<std::pair<std::string, std::string>> version_strings;
  bool zipcrypto;           // --encrypt=zipcrypto: the traditional cipher, not AES-256
  bool lzma;                // --method lzma: LZMA (method 14), else deflate (method 8)
  int level;                // --level: deflate 0 stored, 1-12 libdeflate's levels; LZMA
                            // 0-9, liblzma's presets
  bool level_given;         // --level is on the command line ...
  std::string level_text;   // ... as this text, read once --method is known
  bool compression_given;   // --method or --level is on the command line
  unsigned jobs;            // --jobs: compressing threads (default: the cores)
  bool clamp_times;         // SOURCE_DATE_EPOCH is set: no file time later than ...
  int64_t latest_time;      // ... this one
  bool strict;              // --strict: what would be a warning refuses the build
  bool solid;               // --format 7z: the payload is a 7z archive (sets CF_FORMAT_7Z)
};

// Fills `options` from argv; prints the help and exits on --help, exits with a usage
// message on anything it does not understand.
void parse_options(int argc, char** argv, BuildOptions& options);

// The flag options whose flags are set in `flags`, as "--overwrite --auto".
std::string flag_names(uint32_t flags);
