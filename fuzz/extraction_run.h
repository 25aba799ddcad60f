// What the fuzz targets of whole extraction runs (walker.cpp, sevenz.cpp) share: a scratch
// folder mapped as drive C: holding the input as C:\SFX\SETUP.EXE (and its volume
// SETUP.ZIP), the process state the stub's start-up would make, and the checks after each
// run: no file left open, and nothing outside C:\SFX and C:\out. Included by one file of
// each target, so its functions are defined here.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/error_frame.h"
#include "base/messages.h"
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/winzip_aes.h"
#include "extract/driver.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "extract/span.h"
#include "platform/host_control.h"
#include "startup/resources.h"

namespace {

const long long OUTPUT_LIMIT = 1 << 20;
std::string parent;  // holds nothing but the drive folder
std::string drive;   // behind C:

int remove_item(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_tree(const std::string& path) {
  nftw(path.c_str(), remove_item, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

std::string entries(const std::string& folder) {
  std::string names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names += n + "/";
  }
  closedir(d);
  return names;
}

// Only C:\SFX (the program) and C:\out (the destination) may exist, and nothing beside C:.
void check_confined() {
  std::string top = entries(parent);
  if (top != "c/") {
    fprintf(stderr, "written beside the drive folder: %s\n", top.c_str());
    abort();
  }
  DIR* d = opendir(drive.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n == "SFX" || n == "out") continue;
    fprintf(stderr, "written outside C:\\out: %s\n", n.c_str());
    abort();
  }
  closedir(d);
}

void prepare_process_state() {
  app.message_buffer = static_cast<char*>(GlobalAlloc(GHND, MESSAGE_BUFFER_SIZE));
  crc32_build_table();
  inflate_window = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOCATION));
  reader.in_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  sink.out_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  static char password[] = "pw";
  app.password = password;
  if (OPEN_FRAME(startup_frame) == 0) unpack_resources();
  frame_withdraw(&startup_frame);
  if (!app.resource_block) abort();
}

// LLVMFuzzerInitialize's work: the scratch folder (`pattern` for mkdtemp), removed at exit.
void begin_fuzzing(const char* pattern) {
  std::string name = pattern;
  parent = mkdtemp(&name[0]);
  drive = parent + "/c";
  mkdir(drive.c_str(), 0755);
  host_reset();
  host_map_drive('C', drive);
  prepare_process_state();
  atexit([] { remove_tree(parent); });
}

// A fresh machine with the input as the self-extractor and its volume, and fresh
// extraction state; the caller sets what its set-up byte chooses, then runs.
void prepare_run(const uint8_t* data, size_t size) {
  host_reset();
  host_map_drive('C', drive, DRIVE_REMOVABLE, "");
  host_set_current_directory("C:\\");
  mkdir((drive + "/SFX").c_str(), 0755);
  write_file(drive + "/SFX/SETUP.EXE", data, size);
  write_file(drive + "/SFX/SETUP.ZIP", data, size);
  host_limit_writes(OUTPUT_LIMIT);
  ext = ExtractState();
  aes_state = AesState();  // host_reset took the CNG objects behind it
  strcpy(app.self_path, "C:\\SFX\\SETUP.EXE");
  strcpy(app.unzip_folder, "C:\\out");
  config_block.archive_start = 0;
  config_block.total_uncompressed = uint32_t(size) * 3;
}

// The overwrite question and other boxes answered in a fixed cycle.
void script_question_answers() {
  const int cycle[] = {IDYES, IDNO, IDYES, IDYES, IDNO, IDCANCEL};
  for (int answer : cycle) host_push_answer(answer);
}

// Runs the driver on the prepared input and checks what it left.
void run_and_check() {
  archive_handle = _lopen(app.self_path, OF_READ);
  ExtractionDriver();
  if (ext.output_file != 0) abort();  // the driver closes what a failure left open
  if (archive_handle) _lclose(archive_handle);
  archive_handle = 0;
  if (host_open_files() != 0) abort();
  check_confined();
  remove_tree(drive + "/out");
}

}  // namespace
