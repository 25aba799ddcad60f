// Fuzz target: whole extraction runs over random and mutated archives on the host backend.
// The first input byte chooses the set-up (bit 0 spanned, bit 1 ".EXE" volumes, bit 2
// overwrite without asking); the rest is the archive. Each run extracts into a scratch
// folder mapped as drive C:, with every message box answered from a script, output
// bounded by a write limit, and afterwards nothing may exist outside C:\SFX and C:\out.
#include "extract/walker.h"
#include "extraction_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  begin_fuzzing("/tmp/fuzz-walker-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t setup = data[0];
  ++data, --size;

  prepare_run(data, size);
  span = SpanState{(setup & 1) != 0, (setup & 2) != 0, 1};
  assemble_signatures();
  app.overwrite_all = span.spanned || (setup & 4) != 0;
  if (span.spanned) {
    // Unlabelled disk: Ignore reopens the volume a few times, then Abort ends the run.
    for (int i = 0; i < 3; ++i) host_push_answer(IDIGNORE);
    for (int i = 0; i < 64; ++i) host_push_answer(IDABORT);
  } else {
    script_question_answers();
  }
  run_and_check();
  return 0;
}
