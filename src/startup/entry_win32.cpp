// The process entry point: no C runtime starts before it.
#include "base/app_state.h"
#include "startup/command_line.h"
#include "startup/startup.h"

// The loader calls the entry with only 4-byte stack alignment.
extern "C" __attribute__((force_align_arg_pointer, used)) void program_entry() {
  const WCHAR* tail = command_tail_of(GetCommandLineW());
  ExitProcess(sfx_main(GetModuleHandleA(nullptr), nullptr, tail, 0));
}
