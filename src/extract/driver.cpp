// Extraction driver: one Unzip run. Every failure of the run unwinds to extraction_frame
// here. The file being written when a run stops is deleted: by the failure itself before
// its box (before_failure_box), or here after an abort or a refused disk, which unwind
// without a box. Files written whole stay.
#include "extract/driver.h"

#include "extract/central_check.h"
#include "extract/entry.h"
#include "base/bytes.h"
#include "extract/extract_state.h"
#include "extract/pipeline.h"
#include "extract/progress.h"
#include "extract/reader.h"
#include "extract/sevenz.h"
#include "extract/span.h"
#include "extract/walker.h"
#include "base/error_frame.h"
#include "base/messages.h"

namespace {

// The first record of the archive: inside the self-extractor, or at the start of the
// first ".ZIP" volume of a spanned set.
void position_archive() {
  if (span.split) check_split_volumes();  // a missing one is named before any file is made
  open_central_directory();
  if (span.spanned) request_disk(1, span.volumes_named_exe);
  if (span.spanned && !span.volumes_named_exe) return;
  if (!seek_to(archive_handle, config_block.archive_start))
    fail_as(EXIT_UNEXPECTED_END, message_text(MSG_IO_ERROR));
}

// Before a failure's box: the writer finishes what it was handed, and a failure of its
// own, which the serial order would have met first, takes this one's place.
void end_writer_before_box() {
  pipeline_stop();
  pipeline_raise_failure();
  discard_output();
}

}  // namespace

int ExtractionDriver() {
  ext.extracting = true;
  ext.drive_checked = false;  // the folder may be another one than last run's
  ext.folder_made[0] = '\0';
  failure_default = EXIT_ENTRY_FAILED;
  before_failure_box = end_writer_before_box;
  progress_run_started();
  byte_fill(&ext.zip64, 0, sizeof ext.zip64);
  int code = OPEN_FRAME(extraction_frame);
  SetCursor(app.wait_cursor);
  ext.sevenz = (config_block.flags & CF_FORMAT_7Z) != 0;
  if (code == UNWIND_NONE) {
    if (!ext.sevenz) position_archive();
    // The 7z reader sets each file's time from its own record, on this thread.
    if (!app.test_only && !ext.sevenz) pipeline_start();
    if (ext.sevenz)
      walk_7z_archive();
    else
      walk_archive();
    pipeline_settle();
    pipeline_stop();
  } else {
    discard_output();
  }
  close_central_directory();
  release_7z();
  before_failure_box = nullptr;
  SetCursor(app.arrow_cursor);
  ext.extracting = false;
  failure_default = EXIT_DAMAGED;
  frame_withdraw(&extraction_frame);
  return code;
}
