// The input reader and output sink in file mode on the host platform: piece arithmetic,
// short reads and writes, decryption in place, the meter refresh and its percentage, the
// abort poll, and whole entries inflated from an archive file into an output file.
#include <gtest/gtest.h>

#include <fstream>

#include "codecs/crypt.h"
#include "extract/crypt_header.h"
#include "extract/extract_state.h"
#include "extract/progress.h"
#include "extract/span.h"
#include "sfx_fixture.h"
#include "ui/ui_host.h"
#include "base/error_frame.h"
#include "test_inflate_harness.h"
#include "ui/ui.h"

using namespace inflate_test;

namespace {

const char READ_ERROR_TEXT[] =
    "Error reading C:\\SFX\\SETUP.EXE.  Possible cause: bad disk or file transfer error.";
HWND const MAIN_WINDOW = reinterpret_cast<HWND>(0x1234);

class ReaderSinkTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    crc32_build_table();
    load_messages();
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, MESSAGE_BUFFER_SIZE);
    app.message_buffer = static_cast<char*>(GlobalLock(block));
    strcpy(app.self_path, "C:\\SFX\\SETUP.EXE");
    app.main_window = MAIN_WINDOW;
    span = SpanState();
    memory_mode = false;
  }
  void TearDown() override {
    if (archive_handle) _lclose(archive_handle);
    archive_handle = 0;
    if (ext.output_file) _lclose(ext.output_file);
    StartupTest::TearDown();
  }

  // Makes `bytes` the archive, open at offset 0, and the current entry `entry_size` long.
  void open_archive(const Bytes& bytes, uint32_t entry_size) {
    std::ofstream(root + "/ARCHIVE.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    archive_handle = _lopen("C:\\ARCHIVE.BIN", OF_SHARE_DENY_WRITE);
    ASSERT_NE(archive_handle, HFILE_ERROR);
    ext.data_left = entry_size;
    reader.in_count = 0;
  }
  void open_output() {
    strcpy(ext.display_name, "C:\\OUT.BIN");
    ext.output_file = _lcreat(ext.display_name, 0);
    ASSERT_NE(ext.output_file, HFILE_ERROR);
    sink.out_pos = sink.out_buffer;
    sink.out_count = 0;
    crc_running = 0xFFFFFFFF;
  }
  Bytes output_file() {
    std::ifstream in(root + "/OUT.BIN", std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // One full piece through sink_flush, laid down at out_pos as a decoder does.
  void flush_piece(uint8_t fill) {
    for (int i = 0; i < PIECE_SIZE; ++i) *sink.out_pos++ = fill;
    sink.out_count = PIECE_SIZE;
    sink_flush();
  }
  size_t setpos_count() {
    size_t n = 0;
    for (const RecordedDlgMessage& m : host_dlg_messages()) n += m.id == ID_METER && m.message == MTR_SETPOS;
    return n;
  }
};

// The system is asked for whole 64 KiB blocks, never for a byte past the entry.
TEST_F(ReaderSinkTest, EntryDataIsReadInBlocksUpToItsSize) {
  struct Row {
    uint32_t size;
    std::vector<int> pieces;
  } rows[] = {{0, {}},
              {2047, {2047}},
              {65536, {65536}},
              {65537, {65536, 1}},
              {140000, {65536, 65536, 8928}}};
  Bytes file = noise_data(150000, 51);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    open_archive(file, r.size);
    Bytes got;
    for (int expected : r.pieces) {
      ASSERT_EQ(refill_input(), expected);
      EXPECT_EQ(reader.in_count, expected);
      got.insert(got.end(), reader.in_pos, reader.in_pos + expected);
      reader.in_count = 0;
    }
    EXPECT_EQ(refill_input(), 0) << "nothing left to read";
    EXPECT_EQ(_llseek(archive_handle, 0, FILE_CURRENT), LONG(r.size)) << "never read past the entry";
    EXPECT_TRUE(got == Bytes(file.begin(), file.begin() + r.size));
    _lclose(archive_handle);
    archive_handle = 0;
  }
}

TEST_F(ReaderSinkTest, NextByteHandsOutEveryByteThenZeroWithTheCellUnchanged) {
  Bytes file = noise_data(3000, 52);
  open_archive(file, 2500);
  Bytes got;
  uint16_t cell = 0x1FF;
  while (next_byte(&cell) == 8) got.push_back(uint8_t(cell));
  EXPECT_TRUE(got == Bytes(file.begin(), file.begin() + 2500));
  cell = 0x1FF;
  EXPECT_EQ(next_byte(&cell), 0);
  EXPECT_EQ(cell, 0x1FF);
}

TEST_F(ReaderSinkTest, MemoryModeHandsOutExactlyTheGivenBytes) {
  Bytes packed = noise_data(231, 53);
  reader.in_pos = packed.data();
  reader.in_count = 231;
  memory_mode = true;
  uint16_t cell = 0;
  for (int i = 0; i < 231; ++i) {
    ASSERT_EQ(next_byte(&cell), 8);
    ASSERT_EQ(cell, packed[i]);
  }
  for (int i = 0; i < 3; ++i) {
    cell = 0xBEEF;
    EXPECT_EQ(next_byte(&cell), 0) << "request " << 232 + i;
    EXPECT_EQ(cell, 0xBEEF);
  }
  memory_mode = false;
  reader.in_pos = nullptr;
}

TEST_F(ReaderSinkTest, ShortReadsReportTheirCode) {
  open_archive(noise_data(3000, 54), 5000);
  reader.in_count = 0;
  int code = run_in_frame(extraction_frame, [] {
    refill_input();
    refill_input();
  });
  EXPECT_EQ(code, UNWIND_ERROR);
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text, std::string(READ_ERROR_TEXT) + " <2>");
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));

  host_boxes().clear();
  _llseek(archive_handle, 0, FILE_BEGIN);
  char name[64];
  EXPECT_EQ(run_in_frame(extraction_frame, [&] { read_exact(10, name); }), 0);
  EXPECT_EQ(strlen(name), 10u) << "a NUL follows the name";
  _llseek(archive_handle, -5, FILE_END);
  EXPECT_EQ(run_in_frame(extraction_frame, [&] { read_exact(10, name); }), UNWIND_ERROR);
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text, std::string(READ_ERROR_TEXT) + " <1>");
}

// After the 12-byte encryption header, 2048 bytes arrive in one piece, decrypted.
TEST_F(ReaderSinkTest, EncryptedEntryIsDecryptedInPlacePerPiece) {
  static char password[] = "pw";
  Bytes plain = noise_data(2048, 55);
  ext.header.crc32 = 0xC3000000;
  crypt_init_keys(password);
  Bytes file;
  auto encrypt = [&](uint8_t p) {
    file.push_back(uint8_t(p ^ crypt_decrypt_byte()));
    crypt_update_keys(p);
  };
  for (int i = 0; i < 11; ++i) encrypt(uint8_t(i));
  encrypt(0xC3);  // check byte: the CRC's high byte
  for (uint8_t p : plain) encrypt(p);
  file.insert(file.end(), 100, 0xEE);  // whatever follows the entry

  open_archive(file, 2060);
  app.password = password;
  ext.entry_encrypted = true;
  ASSERT_EQ(crypt_read_header(), CRYPT_FORM_UTF8);
  EXPECT_EQ(refill_input(), 2048);
  EXPECT_TRUE(Bytes(reader.in_pos, reader.in_pos + 2048) == plain);
  reader.in_count = 0;
  EXPECT_EQ(refill_input(), 0);
  app.password = nullptr;
  ext.entry_encrypted = false;
}

TEST_F(ReaderSinkTest, MeterPercentageNeedsNoMoreThanItsOperands) {
  struct Row {
    uint32_t total, done, percent;
  } rows[] = {{100000, 65536, 65},
              {100000000, 50003968, 50},
              {0xFFFFFFFF, 0xFFFFFFFF, 100},
              {100000, 200704, 200},  // not clamped
              {0x80000001, 0xFFFFFFFF, 199},
              {0xFFFFFFFE, 0x80000000, 50},
              {7, 0xFFFFFFFF, uint32_t(0xFFFFFFFFull * 100 / 7)},  // low 32 bits kept
              {1, 1, 100},
              {0, 4096, 0}};          // an archive of empty entries has no total
  for (const Row& r : rows) {
    config_block.total_uncompressed = r.total;
    ext.bytes_done = r.done;
    EXPECT_EQ(meter_percentage(), r.percent) << r.done << " of " << r.total;
  }
}

// bytes_done runs over the whole run, so the meter's percentage runs on across entries. The
// meter is told its position only when that percentage changes, and never repainted here:
// its paint comes with the pump. Every piece is followed by an abort check; on the host's
// default tick (a second a call) every check is a refresh and a poll.
TEST_F(ReaderSinkTest, MeterIsToldItsPositionOnlyWhenItsPercentageChanges) {
  config_block.total_uncompressed = 10000000;  // 1% is 100000 bytes, 48.8 pieces
  progress_state.meter_visible = true;
  open_output();
  for (int i = 0; i < 30; ++i) flush_piece(1);
  open_output();  // the next entry
  for (int i = 0; i < 18; ++i) flush_piece(2);
  EXPECT_EQ(setpos_count(), 0u) << "48 pieces are still 0%";
  flush_piece(3);  // the 49th piece: 100352 bytes, 1%
  ASSERT_EQ(setpos_count(), 1u);
  EXPECT_EQ(host_dlg_messages().back().wparam, 1u);
  for (int i = 0; i < 48; ++i) flush_piece(4);  // 97 pieces: still 1%
  EXPECT_EQ(setpos_count(), 1u);
  flush_piece(5);  // 98 pieces: 200704 bytes, 2%
  ASSERT_EQ(setpos_count(), 2u);
  EXPECT_EQ(host_dlg_messages().back().wparam, 2u);
  progress_state.meter_visible = false;  // hidden: nothing sent, however far the run gets
  for (int i = 0; i < 100; ++i) flush_piece(6);
  EXPECT_EQ(setpos_count(), 2u);
  EXPECT_EQ(host_repaints(), 0) << "no synchronous paint per piece";
  EXPECT_EQ(ext.bytes_done, 198u * PIECE_SIZE);
  EXPECT_EQ(progress_state.meter_shown, 2u);
  EXPECT_EQ(host_poll_calls(), 198) << "one abort poll per piece";
}

// Pieces collect in a 64 KiB block that goes to the file in one write when it is full.
TEST_F(ReaderSinkTest, ShortWriteStopsTheRunWithMessage35) {
  open_output();
  host_limit_writes(1000);
  int pieces = 0;
  EXPECT_EQ(run_in_frame(extraction_frame, [&] {
              for (;;) {
                flush_piece(7);
                ++pieces;
              }
            }),
            UNWIND_ERROR);
  EXPECT_EQ(pieces, 31) << "the 32nd piece fills the block and its write fails";
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text, "Error writing to C:\\OUT.BIN.  Possible cause: disk full.");
  EXPECT_EQ(host_poll_calls(), 31) << "no abort poll after the failed write";
  EXPECT_EQ(output_file().size(), 1000u);
}

// The block so far reaches the file at the entry's end, its last partial piece included.
TEST_F(ReaderSinkTest, TheEntrysEndWritesTheBlockWithItsLastPiece) {
  open_output();
  for (int i = 0; i < 40; ++i) flush_piece(uint8_t(i));
  EXPECT_EQ(output_file().size(), 65536u) << "one full block so far";
  for (int i = 0; i < 100; ++i) *sink.out_pos++ = 'x';
  sink.out_count = 100;
  EXPECT_EQ(run_in_frame(extraction_frame, [&] { sink_finish_entry(); }), 0);
  Bytes written = output_file();
  ASSERT_EQ(written.size(), 40u * PIECE_SIZE + 100);
  EXPECT_EQ(written[39 * PIECE_SIZE], 39);
  EXPECT_EQ(written.back(), 'x');
  EXPECT_EQ(~crc_running, uint32_t(crc32(0, written.data(), uInt(written.size()))))
      << "the CRC takes in every piece, the last one included";
  EXPECT_EQ(ext.bytes_done, 40u * PIECE_SIZE) << "the last piece is not counted as progress";
}

TEST_F(ReaderSinkTest, ConfirmedAbortUnwindsWithoutAMessage) {
  open_output();
  host_push_abort(false);
  host_push_abort(true);
  int pieces = 0;
  EXPECT_EQ(run_in_frame(extraction_frame, [&] {
              for (;;) {
                flush_piece(8);
                ++pieces;
              }
            }),
            UNWIND_ERROR);
  EXPECT_EQ(pieces, 1);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(output_file().size(), 2u * PIECE_SIZE) << "the piece just written stays";
}

// The host's tick moves a second a call by default: every check finds a refresh due.
TEST_F(ReaderSinkTest, StatusLineShowsTheFileNameOnlyWhileTheMeterIsHidden) {
  strcpy(ext.display_name, "C:\\out\\docs\\readme.txt");
  progress_state.meter_visible = true;
  progress_entry_started();
  EXPECT_FALSE(progress_abort_requested());
  EXPECT_TRUE(host_dlg_texts().empty());
  progress_state.meter_visible = false;
  progress_entry_started();
  EXPECT_FALSE(progress_abort_requested());
  ASSERT_EQ(host_dlg_texts().size(), 1u);
  EXPECT_EQ(host_dlg_texts()[0].first, ID_STATUS);
  EXPECT_EQ(host_dlg_texts()[0].second, "Unzipping readme.txt");
}

// Whole entries, as extraction drives them: reader from the archive, inflater, sink into
// the output file, last partial piece written by the caller.
class InflateFileMode : public ReaderSinkTest {
 protected:
  WindowScope window;
  int inflate_entry(const Bytes& packed, uint32_t entry_size) {
    open_archive(packed, entry_size);
    open_output();
    int result = -1;
    EXPECT_EQ(run_in_frame(extraction_frame, [&] {
                result = inflate_stream();
                sink_finish_entry();
              }),
              0);
    _lclose(ext.output_file);
    ext.output_file = 0;
    return result;
  }
};

TEST_F(InflateFileMode, EntriesDecodeThroughPiecesOfBothSides) {
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"text", text_data(300000, 56)}, {"binary", binary_data(200000, 57)}, {"random", noise_data(70000, 58)}};
  for (auto& [name, data] : cases) {
    for (Loop loop : ALL_LOOPS) {
      SCOPED_TRACE(name + ", " + loop_name(loop));
      set_loop(loop);
      Bytes packed = zlib_deflate(data, 6);
      EXPECT_EQ(inflate_entry(packed, uint32_t(packed.size())), INFLATE_OK);
      EXPECT_TRUE(output_file() == data);
      EXPECT_EQ(~crc_running, uint32_t(crc32(0, data.data(), uInt(data.size()))));
      EXPECT_EQ(ext.data_left, 0u);
    }
  }
}

// One window of output leaves in full pieces, each followed by a poll; the entry's end
// passes an empty last piece and polls once more.
TEST_F(InflateFileMode, ExactlyOneWindowIsWholePieces) {
  Bytes data = text_data(WINDOW_SIZE, 59);
  Bytes packed = zlib_deflate(data, 6);
  EXPECT_EQ(inflate_entry(packed, uint32_t(packed.size())), INFLATE_OK);
  EXPECT_EQ(host_poll_calls(), WINDOW_SIZE / PIECE_SIZE + 1);
  EXPECT_EQ(ext.bytes_done, uint64_t(WINDOW_SIZE));
  EXPECT_EQ(sink.out_count, 0);
  EXPECT_TRUE(output_file() == data);
}

// In file mode nothing bounds the output but the decoder: a stream cut short must end
// instead of decoding the repeated filler byte for ever.
TEST_F(InflateFileMode, TruncatedEntryEndsWithBadData) {
  Bytes data = Bytes(500000, 'z');
  Bytes packed = zlib_deflate(data, 9);
  for (uint32_t keep : {uint32_t(packed.size() / 2), uint32_t(packed.size() - 1), 1u}) {
    SCOPED_TRACE(keep);
    host_reset();
    host_map_drive('C', root);
    EXPECT_EQ(inflate_entry(packed, keep), INFLATE_BAD_DATA);
    Bytes out = output_file();
    EXPECT_LT(out.size(), data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    _lclose(archive_handle);
    archive_handle = 0;
  }
}

// In memory_mode the whole output lands contiguously in the caller's buffer, and the
// run's CRC, progress, meter and output file are left alone.
TEST_F(InflateFileMode, MemoryModeTouchesNothingOfTheRun) {
  Bytes data = text_data(5000, 60);
  Bytes packed = zlib_deflate(data, 6);
  crc_running = 0x5A5A5A5A;
  ext.bytes_done = 1234;
  InflateRun run = inflate_in_memory(packed, 6000);
  EXPECT_EQ(run.result, INFLATE_OK);
  EXPECT_TRUE(run.output == data);
  EXPECT_EQ(crc_running, 0x5A5A5A5Au);
  EXPECT_EQ(ext.bytes_done, 1234u);
  EXPECT_TRUE(host_dlg_messages().empty());
  EXPECT_EQ(host_poll_calls(), 0);
}

}  // namespace
