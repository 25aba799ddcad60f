// Decoding and writing side by side. During a run the output sink's blocks go through a
// bounded ring of slots to a writer thread, which creates, writes, times and closes the
// files while the run's own thread reads, decrypts, decodes, checks and asks. A slot is one
// block of IO_BUFFER_SIZE bytes and says what to do around it: make the file first, then
// close it with its time, or delete it (a file that failed its check). A small file is one
// slot.
//
// Everything the user sees stays on the run's thread and in the serial order: the writer
// shows nothing. A failure of its own (a file not made, a write short) is recorded and
// raised on the run's thread at the next hand-over, before a question or a disk prompt,
// at the run's end, or in place of a later failure of the run's own (the serial order
// names the earlier file). Whatever stops a run, the writer finishes the slots handed over
// (files before stay whole) and deletes the file they leave unfinished. Folders are made
// on the run's thread as the entries reach them, so after a failure of the writer's the
// folders of the few entries decoded ahead of it may exist, empty.
#pragma once

#include "platform/platform.h"

// Set by tests to compare the serial path with the pipeline's on the same trees.
extern bool pipeline_disabled;

// At a run's start: readies the writer, whose thread starts with the first block. False
// (the run goes serially) when it is disabled or short of memory; without a thread, the
// blocks are written in place as they are handed over.
bool pipeline_start();
// Whether this run's blocks go to the writer.
bool pipeline_running();
// The current entry's file is to be made at `path` before its first block.
void pipeline_open_file(const char* path);
// The sink's block is full: handed over, and the sink gets the next free slot's buffer.
void pipeline_hand_over_block();
// The current entry ends: its last block handed over with its file closed and timed from
// ext.entry (`keep`), or deleted.
void pipeline_end_entry(bool keep);
// Whether a file the writer has yet to make has this path (letter case folded).
bool pipeline_has_pending(const char* path);
// Waits until the writer has done all it was handed; raises its failure if it had one.
void pipeline_settle();
// Waits as pipeline_settle, then ends the writer thread until the next block (the file
// it writes stays open): before a disk is asked for.
void pipeline_pause();
// Ends the writer (see above) and gives the sink its own buffer back. Raises nothing.
void pipeline_stop();
// Raises the writer's recorded failure, if any (once).
void pipeline_raise_failure();
