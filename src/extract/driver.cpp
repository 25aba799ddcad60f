// Extraction driver: one Unzip run. Every failure of the run unwinds to extraction_frame
// here. The file being written when a run stops is deleted: by the failure itself before
// its box (before_failure_box), or here after an abort or a refused disk, which unwind
// without a box. Files written whole stay.
#include "extract/driver.h"

#include "extract/entry.h"
#include "base/bytes.h"
#include "extract/extract_state.h"
#include "extract/progress.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "extract/walker.h"
#include "base/error_frame.h"
#include "base/messages.h"

namespace {

// The first record of the archive: inside the self-extractor, or at the start of the
// first ".ZIP" volume of a spanned set.
void position_archive() {
  if (span.split) check_split_volumes();  // a missing one is named before any file is made
  if (span.spanned) request_disk(1, span.volumes_named_exe);
  if (span.spanned && !span.volumes_named_exe) return;
  if (!seek_to(archive_handle, config_block.archive_start))
    fail_as(EXIT_UNEXPECTED_END, message_text(MSG_IO_ERROR));
}

}  // namespace

int ExtractionDriver() {
  ext.extracting = true;
  ext.drive_checked = false;  // the folder may be another one than last run's
  ext.folder_made[0] = '\0';
  failure_default = EXIT_ENTRY_FAILED;
  before_failure_box = discard_output;
  progress_run_started();
  byte_fill(&ext.zip64, 0, sizeof ext.zip64);
  int code = OPEN_FRAME(extraction_frame);
  SetCursor(app.wait_cursor);
  if (code == UNWIND_NONE) {
    position_archive();
    walk_archive();
  } else {
    discard_output();
  }
  before_failure_box = nullptr;
  SetCursor(app.arrow_cursor);
  ext.extracting = false;
  failure_default = EXIT_DAMAGED;
  frame_withdraw(&extraction_frame);
  return code;
}
