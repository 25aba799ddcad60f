/*
 * Builds fake self-extractor files in memory and prepares the host for start-up tests.
 * build_fake_sfx lays out an MZ/PE header, filler up to the record at CONFIG_AT, the text block at
 * TEXT_AT, then the archive with its central directory placed, and writes the ConfigBlock, sealed
 * by reseal when the plan asks. StartupTest's SetUp and TearDown reset the host and call
 * release_process_state, so each test starts from zeroed globals. install puts the file under the
 * temp root and copies its record into config_block.
 */
#include "sfx_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>

#include "codecs/inflate.h"
#include "codecs/winzip_aes.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "zip_fixture.h"
#include "base/messages.h"
#include "startup/resources.h"
#include "base/error_frame.h"
#include "startup/startup.h"
#include "ui/ui.h"

namespace {

// Fixed layout: PE signature at 64, record at 512, text block at 1024.
const uint32_t PE_OFFSET = 64;
const uint32_t CONFIG_AT = 512;
const uint32_t TEXT_AT = 1024;
// Copied into the record's marker field.
const uint8_t MARKER[8] = {0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02};

// Little-endian store with no bounds check: `b` must already hold at + 4 bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

// A bare end-of-central-directory record: signature, then every count and offset zero.
std::vector<uint8_t> empty_zip() {
  std::vector<uint8_t> r(22, 0);
  r[0] = 'P', r[1] = 'K', r[2] = 5, r[3] = 6;
  return r;
}

// Magic 0x020B at optional header offset 0 means PE32+: 4 + 20 + 240 = 264 bytes, else 4 + 20 +
// 224 = 248.
uint32_t headers_end(const FakeSfx& sfx) {
  const uint8_t* pe = &sfx.bytes[sfx.pe_offset];
  bool wide = pe[24] == 0x0B && pe[25] == 0x02;
  return sfx.pe_offset + (wide ? 264 : 248);
}

// The field is zeroed and written first, so the CRC sees it as zeros wherever the range covers the
// record.
void reseal(FakeSfx& sfx) {
  ConfigBlock& b = sfx.block;
  b.header_crc = 0;
  memcpy(&sfx.bytes[sfx.config_offset], &b, sizeof b);
  uint32_t start = (b.flags & CF_CRC_AFTER_HEADERS) ? headers_end(sfx) : 0;
  // archive_start - start would underflow, so a fixed nonzero value is written instead of a CRC.
  if (start > b.archive_start) {  // headers that lie: any CRC but 0, which means none
    b.header_crc = 0x5EA1ED;
    memcpy(&sfx.bytes[sfx.config_offset], &b, sizeof b);
    return;
  }
  // For PE32 with the flag, the CRC covers bytes 312 up to archive_start.
  uLong crc = crc32(0, sfx.bytes.data() + start, b.archive_start - start);
  b.header_crc = uint32_t(crc);
  memcpy(&sfx.bytes[sfx.config_offset], &b, sizeof b);
}

FakeSfx build_fake_sfx(const FakeSfxPlan& plan) {
  FakeSfx sfx;
  std::vector<uint8_t>& b = sfx.bytes;
  // Zero-filled through 1023, so the text block begins exactly at TEXT_AT.
  b.assign(TEXT_AT, 0);
  b[0] = 'M', b[1] = 'Z';
  // e_lfanew at offset 60 points to the PE signature.
  put32(b, 60, PE_OFFSET);
  b[PE_OFFSET] = 'P', b[PE_OFFSET + 1] = 'E';
  if (plan.pe32_plus) {
    b[PE_OFFSET + 4] = 0x64, b[PE_OFFSET + 5] = 0x86;    // x86-64
    b[PE_OFFSET + 20] = 240;                              // SizeOfOptionalHeader
    b[PE_OFFSET + 24] = 0x0B, b[PE_OFFSET + 25] = 0x02;  // PE32+ optional header
  } else {
    b[PE_OFFSET + 4] = 0x4C, b[PE_OFFSET + 5] = 0x01;    // i386
    b[PE_OFFSET + 20] = 224;
    b[PE_OFFSET + 24] = 0x0B, b[PE_OFFSET + 25] = 0x01;  // PE32 optional header
  }
  put32(b, PE_OFFSET + 40, plan.entry_point);
  sfx.checksum_offset = PE_OFFSET + 24 + 64;
  sfx.pe_offset = PE_OFFSET;
  // Filler between headers and record, so that span is not all zeros.
  for (uint32_t i = headers_end(sfx); i < CONFIG_AT; ++i) b[i] = uint8_t(i * 7 + 1);

  std::vector<uint8_t> archive = plan.archive.empty() ? empty_zip() : plan.archive;
  std::vector<uint8_t> text;
  // Each text ends in NUL; the run text follows only when non-empty; translations go in as given.
  if (plan.with_text_block)
    for (const std::string& t : plan.texts) {
      text.insert(text.end(), t.begin(), t.end());
      text.push_back(0);
    }
  if (plan.with_text_block && !plan.run.empty()) {
    text.insert(text.end(), plan.run.begin(), plan.run.end());
    text.push_back(0);
  }
  if (plan.with_text_block) text.insert(text.end(), plan.translations.begin(), plan.translations.end());
  b.insert(b.end(), text.begin(), text.end());
  uint32_t archive_start = uint32_t(b.size());
  b.insert(b.end(), archive.begin(), archive.end());
  std::string file(b.begin(), b.end());
  // A nonzero result is taken as the end record's offset.
  uint32_t end_at = zipfx::place_central_directory(file, archive_start);
  b.assign(file.begin(), file.end());

  ConfigBlock& c = sfx.block;
  memset(&c, 0, sizeof c);
  memcpy(c.marker, MARKER, 8);
  c.archive_start = archive_start;
  c.text_block_offset = plan.with_text_block ? TEXT_AT : 0;
  // The end record is the last 22 bytes of an archive without a comment.
  c.eocd_offset = end_at ? end_at : archive_start + uint32_t(archive.size()) - 22;
  c.flags = plan.flags;
  c.completeness_word = plan.completeness_word;
  c.expected_entry_point = plan.expected_entry_point;
  sfx.config_offset = CONFIG_AT;
  // Without with_crc, header_crc stays 0, which reseal treats as no CRC.
  memcpy(&b[CONFIG_AT], &c, sizeof c);
  if (plan.with_crc) reseal(sfx);
  return sfx;
}

// Blocks are freed before the structs are reset; resetting first would lose their pointers.
void release_process_state() {
  release_archive_access();
  for (char* block : {app.custom_title, app.info_text, app.message_buffer})
    if (block) GlobalFree(GlobalHandle(block));
  if (app.startup_message) LocalFree(app.startup_message);
  if (app.resource_block) GlobalFree(GlobalHandle(app.resource_block));
  if (app.password) GlobalFree(GlobalHandle(app.password));
  frame_withdraw(&extraction_frame);
  frame_withdraw(&startup_frame);
  dialog_phase = false;
  app = AppState();
  ext = ExtractState();
  progress_state = ProgressState();
  // Reset after freeing, since release_archive_access may still read it.
  aes_state = AesState();  // the host's CNG objects behind it go with host_reset
  for (const char*& text : text_overrides) text = nullptr;
  texts_replaced = false;
}

// The drive mapping follows host_reset, which would otherwise drop it.
void StartupTest::SetUp() {
  host_reset();
  release_process_state();
  char pattern[] = "/tmp/sfx-test-XXXXXX";
  root = mkdtemp(pattern);
  host_map_drive('C', root);
  host_set_current_directory("C:\\");
}

void StartupTest::TearDown() {
  // Process state is released before host_reset, which disposes of the host objects behind it.
  release_process_state();
  host_reset();
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
}

void StartupTest::install(const FakeSfx& sfx, const std::string& name) {
  std::string folder = root + "/SFX";
  // Failure is ignored when the folder already exists.
  mkdir(folder.c_str(), 0755);
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(sfx.bytes.data()), std::streamsize(sfx.bytes.size()));
  out.close();
  host_set_module_path("C:\\SFX\\" + name);
  config_block = sfx.block;
}

void load_messages() {
  inflate_window = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOCATION));
  reader.in_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  sink.out_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  // OPEN_FRAME answers 0 on entry and nonzero after an unwind; the frame is withdrawn either way
  // before the check.
  if (OPEN_FRAME(startup_frame) == 0) unpack_resources();
  frame_withdraw(&startup_frame);
  ASSERT_NE(app.resource_block, nullptr);
}
