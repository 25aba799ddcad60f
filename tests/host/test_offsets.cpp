// Absolute positions across the whole 32-bit range: the end-record probe, the text block
// and the archive's start. Positions of 2 GiB and more lie in a sparse file, and
// 0xFFFFFFFF, which the seek also answers on failure, is never taken as reached.
#include <fcntl.h>
#include <unistd.h>

#include "extract/driver.h"
#include "extract/extract_state.h"
#include "base/app_state.h"
#include "startup/checks.h"
#include "base/error_frame.h"
#include "startup/text_block.h"
#include "sfx_fixture.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char CORRUPT[] =
    "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char IO_ERROR[] = "I/O error on file.  Possible cause: file transfer error.";
const uint32_t HIGH = 0x80000010u;  // past 2 GiB
const uint32_t LAST = 0xFFFFFFFFu;

class Offsets : public ExtractTest {
 protected:
  // Writes `bytes` at `offset` of the installed program file (sparse in between).
  void put_at(uint32_t offset, const std::string& bytes) {
    int fd = open((root + "/SFX/SETUP.EXE").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
    close(fd);
  }
};

// The handle stands on a real end record before each probe, so a seek that failed but
// passed its check would find one.
TEST_F(Offsets, EndRecordProbeReachesEveryOffsetButTheLast) {
  install(end_record());
  put_at(HIGH, end_record());
  const std::pair<uint32_t, bool> cases[] = {
      {1000, true}, {HIGH, true}, {0xC0000000u, false}, {LAST, false}, {LAST - 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    host_boxes().clear();
    ASSERT_EQ(_llseek(archive_handle, 1000, FILE_BEGIN), 1000);
    config_block.eocd_offset = c.first;
    EXPECT_EQ(run_in_frame(startup_frame, [] { probe_end_record(); }), c.second ? 0 : UNWIND_ERROR);
    EXPECT_EQ(box_texts(), c.second ? std::vector<std::string>{}
                                    : std::vector<std::string>{DAMAGED});
  }
}

TEST_F(Offsets, TextBlockIsReadAboveTwoGigabytesAndNeverFromTheLastOffset) {
  char info[INFO_TEXT_SIZE] = {}, title[CUSTOM_TITLE_SIZE] = {};
  app.info_text = info;
  app.custom_title = title;
  install(end_record());
  std::string texts = std::string("C:\\high") + '\0' + '\0' + '\0' + '\0' + "info" + '\0';
  put_at(HIGH, texts);
  config_block.text_block_offset = HIGH;
  config_block.archive_start = HIGH + uint32_t(texts.size());
  EXPECT_EQ(run_in_frame(startup_frame, [] { read_text_block(); }), 0);
  EXPECT_STREQ(app.unzip_folder, "C:\\high");
  EXPECT_STREQ(app.info_text, "info");

  config_block.text_block_offset = LAST;
  config_block.archive_start = LAST;
  EXPECT_EQ(run_in_frame(startup_frame, [] { read_text_block(); }), UNWIND_ERROR);
  EXPECT_EQ(box_texts(), std::vector<std::string>{CORRUPT});
  app.info_text = app.custom_title = nullptr;
}

TEST_F(Offsets, ExtractionStartsAnArchiveAboveTwoGigabytesAndNotAtTheLastOffset) {
  install(end_record());
  put_at(HIGH, Archive().file("high.txt", "far out").finish());
  config_block.archive_start = HIGH;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("high.txt")), "far out");

  config_block.archive_start = LAST;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), IO_ERROR);
}

}  // namespace
