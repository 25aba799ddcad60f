// Fuzz target: whole 7z extraction runs (header, encoded header, folders and their coders,
// substreams, file properties) over random and mutated archives on the host backend. The
// first input byte chooses the set-up (bit 2 overwrite without asking); the rest is the
// 7z archive. Each run extracts into a scratch
// folder mapped as drive C:, with every message box answered from a script, output
// bounded by a write limit, and afterwards nothing may exist outside C:\SFX and C:\out.
#include "extract/sevenz.h"
#include "extraction_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  begin_fuzzing("/tmp/fuzz-sevenz-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t setup = data[0];
  ++data, --size;

  prepare_run(data, size);
  span = SpanState{false, false, 1};
  app.overwrite_all = (setup & 4) != 0;
  config_block.flags = CF_FORMAT_7Z;
  script_question_answers();
  run_and_check();
  return 0;
}
