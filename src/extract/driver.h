// Extraction driver: one call unpacks the whole archive inside extraction_frame.
#pragma once

// 0 after a complete walk, UNWIND_CANCEL or UNWIND_ERROR otherwise.
int ExtractionDriver();
