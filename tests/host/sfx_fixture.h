// Builds small self-extractor files on the host: a minimal PE header, the configuration
// record behind its marker, a text block and an archive, with the header CRC computed
// the way the builder does. Installs one as the running program on a temp drive C:.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_control.h"
#include "base/app_state.h"
#include "base/error_frame.h"

struct FakeSfxPlan {
  std::string texts[5];                // folder, unused, start-up message, title, info
  std::string run;                     // the run text after them, when not empty
  std::string translations;            // the sender's texts (key byte, text, NUL) at the end
  std::vector<uint8_t> archive;        // bytes after the text block; default: an empty ZIP
  uint32_t flags = CF_CRC_AFTER_HEADERS;
  bool with_crc = true;
  bool with_text_block = true;
  uint32_t entry_point = 0x1234;       // AddressOfEntryPoint in the PE header
  uint32_t expected_entry_point = 0x1234;
  uint16_t completeness_word = 0xFFFF;
  bool pe32_plus = false;              // a 64-bit (PE32+) header instead of a PE32 one
};

struct FakeSfx {
  std::vector<uint8_t> bytes;
  ConfigBlock block;       // as written into the file (and into config_block)
  uint32_t config_offset;  // where the record starts in the file
  uint32_t checksum_offset;  // PE optional header CheckSum field
  uint32_t pe_offset;        // e_lfanew: where the PE signature starts
};

// Where the PE headers of `sfx` end as its own header fields say (the CRC's start with
// CF_CRC_AFTER_HEADERS): 248 bytes after e_lfanew for PE32, 264 for PE32+.
uint32_t headers_end(const FakeSfx& sfx);

std::vector<uint8_t> empty_zip();
FakeSfx build_fake_sfx(const FakeSfxPlan& plan);
// Recomputes header_crc over the file as it now stands (field counted as zeros).
void reseal(FakeSfx& sfx);

// Test base: a fresh host platform with drive C: on a temp folder, and the process-wide
// state cleared before and released after each test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the file as C:\SFX\SETUP.EXE, makes it the running program and loads its
  // record into config_block.
  void install(const FakeSfx& sfx, const std::string& name = "SETUP.EXE");
  std::string root;  // host folder behind C:
};

// Frees whatever start-up left allocated (start-up failures skip teardown by design).
void release_process_state();

// Allocates the window and I/O buffers and unpacks the message table, as start-up does.
void load_messages();

// Runs `step` inside `frame` (opened here and withdrawn after); answers the unwind code,
// 0 when the step returned.
template <typename Step>
int run_in_frame(ErrorFrame& frame, Step step) {
  int code = OPEN_FRAME(frame);
  if (code == 0) step();
  frame_withdraw(&frame);
  return code;
}
