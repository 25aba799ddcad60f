// The refresh clock: during a run the status line, the meter and the look at the message
// queue happen together at most once per 50 ms of GetTickCount (a difference of ticks,
// so the tick's wrap changes nothing), always before a box, and an abort click is seen
// within one period. The host's tick is set per row; each check after a piece or at an
// entry's end reads it once, so a step per call is a time per entry or per piece.
#include <gtest/gtest.h>

#include <functional>

#include "base/error_frame.h"
#include "base/show_text.h"
#include "extract/extract_state.h"
#include "extract/progress.h"
#include "sfx_fixture.h"
#include "ui/ui.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const DWORD PERIOD_MS = 50;

std::vector<std::string> status_texts(size_t first_n) {
  std::vector<std::string> texts;
  const auto& all = host_dlg_texts();
  for (size_t i = 0; i < first_n && i < all.size(); ++i)
    if (all[i].first == ID_STATUS) texts.push_back(all[i].second);
  return texts;
}

std::string entry_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "e%02d.txt", i);
  return name;
}

// Runs of one-byte entries: one check (at the entry's end) per entry, `step` ms apart.
struct BurstRow {
  const char* what;
  DWORD start, step;
  int entries;
  std::vector<int> shown;  // entries whose name the status line got, each with a look
};

const std::vector<BurstRow>& burst_rows() {
  static const std::vector<BurstRow> rows = {
      {"a burst inside one period", 1000, 2, 20, {0}},
      {"a standing tick", 1000, 0, 20, {0}},
      {"one entry a period", 1000, 50, 4, {0, 1, 2, 3}},
      {"entries 20 ms apart", 1000, 20, 10, {0, 3, 6, 9}},
      {"across the tick's wrap", 0xFFFFFFD0u, 10, 10, {0, 5}},
  };
  return rows;
}

class RefreshBurst : public ExtractTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefreshBurst, ShowsOneNameAndLooksOncePerPeriod) {
  const BurstRow& r = burst_rows()[size_t(GetParam())];
  SCOPED_TRACE(r.what);
  Archive archive;
  for (int i = 0; i < r.entries; ++i) archive.file(entry_name(i), "x");
  install(archive.finish());
  host_set_tick(r.start, r.step);
  ASSERT_EQ(run(), 0);
  std::vector<std::string> expected;
  for (int i : r.shown) expected.push_back("Unzipping " + entry_name(i));
  EXPECT_EQ(status_texts(host_dlg_texts().size()), expected);
  EXPECT_EQ(host_poll_calls(), int(r.shown.size())) << "one look at the queue per name shown";
  EXPECT_EQ(ext.files_extracted, uint32_t(r.entries));
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshBurst, ::testing::Range(0, int(burst_rows().size())));

// Entries start inside one period (the tick stands still after the first refresh), then a
// box comes up: behind it the status line names the last entry started and the meter has
// its position, painted (UpdateWindow) before the box.
struct BoxRow {
  const char* what;
  bool meter;
  std::function<void()> show_box;
};

const std::vector<BoxRow>& box_rows() {
  static const auto failure = [] { fail_with("Error writing to C:\\out\\e04.txt.  Possible cause: disk full."); };
  static const auto question = [] { show_message_box(app.main_window, "Overwrite?", MB_YESNOCANCEL, TEXT_ANSI); };
  static const auto disk_prompt = [] { ask_ok_cancel("Please insert disk 2 in drive A:."); };
  static const std::vector<BoxRow> rows = {
      {"a failure, status line", false, failure},  {"a failure, meter", true, failure},
      {"a question, status line", false, question}, {"a question, meter", true, question},
      {"a disk prompt, status line", false, disk_prompt}, {"a disk prompt, meter", true, disk_prompt},
  };
  return rows;
}

class RefreshBeforeBox : public ExtractTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefreshBeforeBox, ShowsTheCurrentNameAndMeterBehindIt) {
  const BoxRow& r = box_rows()[size_t(GetParam())];
  SCOPED_TRACE(r.what);
  host_push_answer(IDNO);
  host_set_tick(5000, 0);
  ext.extracting = true;
  progress_state.meter_visible = r.meter;
  progress_state.meter_shown = 0;
  config_block.total_uncompressed = 100000;
  progress_run_started();
  for (int i = 0; i < 5; ++i) {
    strcpy(ext.display_name, ("C:\\out\\" + entry_name(i)).c_str());
    ext.bytes_done = uint32_t(i) * 16384;
    progress_entry_started();
    EXPECT_FALSE(progress_abort_requested());
  }
  EXPECT_EQ(host_poll_calls(), 1) << "only the first entry found the period passed";
  run_in_frame(extraction_frame, r.show_box);
  ext.extracting = false;
  ASSERT_EQ(host_boxes().size(), 1u);
  const RecordedBox& box = host_boxes()[0];
  EXPECT_GT(box.repaints_before, 0) << "painted before the box";
  if (r.meter) {
    ASSERT_FALSE(host_dlg_messages().empty());
    EXPECT_EQ(host_dlg_messages().back().message, UINT(MTR_SETPOS));
    EXPECT_EQ(host_dlg_messages().back().wparam, WPARAM(65)) << "65536 of 100000 bytes";
    EXPECT_TRUE(status_texts(box.texts_before).empty());
  } else {
    std::vector<std::string> expected = {"Unzipping e00.txt", "Unzipping e04.txt"};
    EXPECT_EQ(status_texts(box.texts_before), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshBeforeBox, ::testing::Range(0, int(box_rows().size())));

// One stored entry of 400 pieces, one check `step` ms after the other; the user clicks at
// `click` and confirms.
struct ClickRow {
  DWORD step, click;
};

const std::vector<ClickRow>& click_rows() {
  static const std::vector<ClickRow> rows = {{1, 1000}, {1, 1333}, {3, 1101}, {10, 1250}, {25, 1499}};
  return rows;
}

class RefreshClick : public ExtractTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefreshClick, SeesAnAbortClickWithinOnePeriod) {
  const ClickRow& r = click_rows()[size_t(GetParam())];
  SCOPED_TRACE("step " + std::to_string(r.step) + " ms, click at " + std::to_string(r.click));
  install(Archive().file("big.bin", std::string(400 * 2048, 'd')).finish());
  host_set_tick(1000, r.step);
  host_click_at(r.click, true);
  EXPECT_EQ(run(), UNWIND_ERROR) << "the confirmed click ends the run";
  DWORD seen = 0;
  ASSERT_TRUE(host_click_seen(&seen));
  EXPECT_GE(seen, r.click);
  EXPECT_LT(seen - r.click, PERIOD_MS + r.step) << "seen at " << seen;
  DWORD elapsed = host_tick() - 1000;
  EXPECT_LE(host_poll_calls(), int(elapsed / PERIOD_MS) + 1) << "no more than one look a period";
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshClick, ::testing::Range(0, int(click_rows().size())));

}  // namespace
