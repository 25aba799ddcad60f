// The decode/write pipeline (pipeline.h). One producer, the run's thread, fills the slot at
// `tail` through the sink and hands it over; one consumer, the writer thread, takes the
// slot at `head`. `filled` counts the slots between them and is the only field both
// change, by interlocked steps (full barriers: what a slot holds is seen by whoever sees
// the count that hands it over); the events only wake the other side, which then looks
// again.
#include "extract/pipeline.h"

#include "base/bytes.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "extract/entry.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/progress.h"
#include "extract/sink.h"

bool pipeline_disabled;

namespace {

enum {
  // 2 MiB of blocks: far under the run's memory ceiling, and deep enough that a burst of
  // small files or a slow close does not stop the decoder.
  SLOT_COUNT = 32,
  // How long the run's thread waits for a free slot before it looks at the window again.
  ROOM_WAIT_MS = 50,
};

enum SlotFlags : uint8_t {
  SLOT_OPEN = 1,    // make the file at `path` before writing the block
  SLOT_CLOSE = 2,   // after the block: set the file's time and close it
  SLOT_DELETE = 4,  // after the block: close the file and delete it
};

struct Slot {
  uint32_t size;                     // bytes of data to write
  uint8_t flags;                     // SlotFlags
  uint16_t dos_date, dos_time;       // SLOT_CLOSE: the file's time
  uint32_t new_folders_from;         // SLOT_OPEN: the folders made for it lie past this
  char path[ENTRY_TEXT_CAPACITY];    // SLOT_OPEN: the file to make
  uint8_t data[IO_BUFFER_SIZE];      // the block
};

struct Pipeline {
  Slot* slots;                       // SLOT_COUNT, allocated by the first run that starts and
                                     // kept, with the two events
  uint8_t* sink_buffer;              // the sink's own block, given back at the end
  bool running;                      // the writer runs for this run
  uint32_t tail;                     // run's thread: the slot the sink fills
  uint32_t head;                     // writer: the next slot to do
  volatile LONG filled;              // both: slots handed over, not done yet
  volatile bool ending;              // set: the writer thread ends once it is idle
  HANDLE work;                       // auto-reset: a slot was handed over, or ending
  HANDLE room;                       // auto-reset: a slot was done
  HANDLE writer;                     // the writer thread, null until the first hand-over
  bool no_thread;                    // this run got no thread: the slots are done in place
  HFILE file;                        // writer: the file being written, 0 when none
  char file_path[ENTRY_TEXT_CAPACITY];  // writer: its path
  volatile LONG failed;              // writer: a failure is recorded; later slots are skipped
  bool failure_raised;               // run's thread: it was raised, not to be raised again
  int failure_message;               // ... MSG_CANT_CREATE or MSG_WRITE_ERROR
  int failure_exit;                  // ... its exit code
  uint32_t failed_folders_from;      // ... the folders made for a file not made
};

Pipeline pipe;

uint32_t filled_slots() { return uint32_t(pipe.filled); }

// --- The writer thread ---

void drop_file() {
  if (!pipe.file) return;
  _lclose(pipe.file);
  pipe.file = 0;
  delete_file(pipe.file_path);
}

void record_failure(int message, int exit) {
  pipe.failure_message = message;
  pipe.failure_exit = exit;
  InterlockedExchange(&pipe.failed, 1);  // the fields above are seen by whoever sees the flag
  drop_file();
}

void do_slot(const Slot& slot) {
  if (slot.flags & SLOT_OPEN) {
    byte_copy(pipe.file_path, slot.path, text_length(slot.path) + 1);
    HFILE file = create_file(slot.path);
    pipe.failed_folders_from = slot.new_folders_from;
    if (file == HFILE_ERROR) return record_failure(MSG_CANT_CREATE, EXIT_ENTRY_FAILED);
    pipe.file = file;
  }
  if (slot.size) {
    UINT written = _lwrite(pipe.file, reinterpret_cast<LPCSTR>(slot.data), slot.size);
    if (written != slot.size) return record_failure(MSG_WRITE_ERROR, write_failure_exit(written));
  }
  if (slot.flags & SLOT_DELETE) drop_file();
  if (slot.flags & SLOT_CLOSE) {
    set_file_time(pipe.file, slot.dos_date, slot.dos_time);
    _lclose(pipe.file);
    pipe.file = 0;
  }
}

DWORD WINAPI run_writer(LPVOID) {
  for (;;) {
    // `ending` before `filled`: every slot handed over before the end is counted by then.
    bool ending = pipe.ending;
    if (filled_slots() == 0) {
      if (ending) break;
      WaitForSingleObject(pipe.work, INFINITE);
      continue;
    }
    if (!pipe.failed) do_slot(pipe.slots[pipe.head]);
    pipe.head = (pipe.head + 1) % SLOT_COUNT;
    InterlockedDecrement(&pipe.filled);
    SetEvent(pipe.room);
  }
  return 0;
}

// --- The run's thread ---

Slot& current() { return pipe.slots[pipe.tail]; }

void point_sink_at_current() {
  sink.out_buffer = current().data;
  sink.out_pos = sink.out_buffer;
}

bool allocate_slots() {
  if (!pipe.slots) {
    pipe.work = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pipe.room = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pipe.work && pipe.room)
      pipe.slots = static_cast<Slot*>(LocalAlloc(LMEM_ZEROINIT, SLOT_COUNT * sizeof(Slot)));
  }
  return pipe.slots != nullptr;
}

// Waits for a free slot, keeping the window alive (and an abort possible) meanwhile.
void wait_for_room() {
  while (filled_slots() == SLOT_COUNT)
    if (WaitForSingleObject(pipe.room, ROOM_WAIT_MS) == WAIT_TIMEOUT &&
        progress_abort_requested())
      fail_silently();
}

// The writer starts with the first block handed over, after the run's first folder and
// drive checks, and ends (pipeline_pause) before a disk is asked for. Under Wine on an
// emulated 32-bit CPU, a drive query (a device request) made while a second thread
// existed was seen to leave both threads waiting for good; so none is made meanwhile.
bool writer_started() {
  if (pipe.writer || pipe.no_thread) return pipe.writer != nullptr;
  pipe.ending = false;
  DWORD id;
  pipe.writer = CreateThread(nullptr, 0, run_writer, nullptr, 0, &id);
  pipe.no_thread = pipe.writer == nullptr;
  return !pipe.no_thread;
}

// Ends the writer once it has done all it was handed; its file, if any, stays open.
void end_writer() {
  if (!pipe.writer) return;
  pipe.ending = true;
  SetEvent(pipe.work);
  WaitForSingleObject(pipe.writer, INFINITE);
  CloseHandle(pipe.writer);
  pipe.writer = nullptr;
}

void hand_over(uint8_t flags) {
  Slot& slot = current();
  slot.size = uint32_t(sink.out_pos - sink.out_buffer);
  slot.flags = uint8_t(slot.flags | flags);
  if (!writer_started()) {
    if (!pipe.failed) do_slot(slot);  // no thread to be had: the block is written here
  } else {
    InterlockedIncrement(&pipe.filled);
    SetEvent(pipe.work);
    pipe.tail = (pipe.tail + 1) % SLOT_COUNT;
    wait_for_room();
  }
  current().flags = 0;
  point_sink_at_current();
  if (pipe.failed) pipeline_raise_failure();
}

}  // namespace

bool pipeline_start() {
  if (pipeline_disabled || !allocate_slots()) return false;
  pipe.tail = pipe.head = pipe.filled = 0;
  pipe.failure_raised = pipe.no_thread = false;
  pipe.failed = 0;
  pipe.file = 0;
  pipe.slots[0].flags = 0;
  pipe.sink_buffer = sink.out_buffer;
  point_sink_at_current();
  pipe.running = true;
  return true;
}

bool pipeline_running() { return pipe.running; }

void pipeline_open_file(const char* path) {
  Slot& slot = current();
  byte_copy(slot.path, path, text_length(path) + 1);
  slot.flags = SLOT_OPEN;
  slot.new_folders_from = ext.new_folders_from;
}

void pipeline_hand_over_block() { hand_over(0); }

void pipeline_end_entry(bool keep) {
  current().dos_date = ext.entry.dos_date;
  current().dos_time = ext.entry.dos_time;
  hand_over(keep ? SLOT_CLOSE : SLOT_DELETE);
}

bool pipeline_has_pending(const char* path) {
  if (!pipe.running) return false;
  // The writer may be making the oldest of them now: all handed over are looked at.
  uint32_t n = filled_slots();
  for (uint32_t i = 1; i <= n; ++i) {
    const Slot& slot = pipe.slots[(pipe.tail + SLOT_COUNT - i) % SLOT_COUNT];
    // The system's comparison folds more than Windows' file names do: a name it takes for
    // another costs a wait, never a question.
    if ((slot.flags & SLOT_OPEN) && lstrcmpiA(slot.path, path) == 0)
      return true;
  }
  return false;
}

void pipeline_settle() {
  if (!pipe.running) return;
  while (filled_slots() != 0) WaitForSingleObject(pipe.room, ROOM_WAIT_MS);
  pipeline_raise_failure();
}

void pipeline_pause() {
  pipeline_settle();
  end_writer();
}

void pipeline_stop() {
  if (!pipe.running) return;
  pipe.running = false;
  end_writer();
  drop_file();  // handed over without its end: the run stopped inside it
  sink.out_buffer = pipe.sink_buffer;
  sink.out_pos = sink.out_buffer;
}

void pipeline_raise_failure() {
  if (!pipe.failed || pipe.failure_raised) return;
  pipe.failure_raised = true;
  wsprintfA(app.message_buffer, message_text(pipe.failure_message), pipe.file_path);
  // A file not made leaves none of the folders made for it, as on the serial path.
  if (pipe.failure_message == MSG_CANT_CREATE)
    remove_folders_from(pipe.file_path, pipe.failed_folders_from);
  fail_as(pipe.failure_exit, app.message_buffer, TEXT_UTF8);
}
