// How a run asks the user. Extraction stops at these points and knows nothing of who
// answers: the user interface implements them (ui/questions.cpp), once with the dialog's
// message boxes and once for silent mode, where nobody answers and each question has its
// fixed outcome.
#pragma once

#include "base/show_text.h"

// The file `path` (coded as `code`) exists: answers whether to replace it. Cancel ends the
// run.
bool ask_replace_file(const char* path, TextCode code);
// The disk in the drive has no label of the set; `text` asks for the wanted one. Answers
// true to take the disk as it is (Ignore), false to read the label again (Retry); Abort
// ends the run.
bool ask_unlabelled_disk(const char* text);
// Another disk of the set is in the drive; `text` asks for the wanted one. Returns once
// the user says it is in; Cancel ends the run.
void ask_insert_disk(const char* text);
