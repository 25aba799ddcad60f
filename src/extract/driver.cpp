// Extraction driver: one Unzip run. Every failure of the run unwinds to extraction_frame
// here; the driver then closes the output file that the failure left open, so a partial
// file is never left locked. Nothing written is rolled back.
#include "extract/driver.h"

#include "base/bytes.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/span.h"
#include "extract/walker.h"
#include "base/error_frame.h"
#include "base/messages.h"

namespace {

// The first record of the archive: inside the self-extractor, or at the start of the
// first ".ZIP" volume of a spanned set.
void position_archive() {
  if (span.spanned) request_disk(1, span.volumes_named_exe);
  if (span.spanned && !span.volumes_named_exe) return;
  if (!seek_to(archive_handle, config_block.archive_start)) fail_with(message_text(MSG_IO_ERROR));
}

}  // namespace

int ExtractionDriver() {
  ext.extracting = true;
  ext.drive_checked = false;  // the folder may be another one than last run's
  ext.folder_made[0] = '\0';
  ext.folder_utf8_ready = false;
  byte_fill(&ext.zip64, 0, sizeof ext.zip64);
  int code = OPEN_FRAME(extraction_frame);
  SetCursor(app.wait_cursor);
  if (code == UNWIND_NONE) {
    position_archive();
    walk_archive();
  } else if (ext.output_file) {
    _lclose(ext.output_file);
    ext.output_file = 0;
  }
  SetCursor(app.arrow_cursor);
  ext.extracting = false;
  frame_withdraw(&extraction_frame);
  return code;
}
