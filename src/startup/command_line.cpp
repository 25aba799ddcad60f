// Splitting the program name off the command line.
#include "base/app_state.h"
#include "startup/startup.h"

// The name ends at the next double-quote when it starts with one, else at the next
// space; the search starts at the second character, so the first always belongs to the
// name. One delimiter is stepped over; nothing else is removed or unquoted.
char* split_command_line(char* line) {
  char delimiter = line[0] == '"' ? '"' : ' ';
  if (!line[0]) return line;
  char* p = line + 1;
  while (*p && *p != delimiter) ++p;
  if (*p) ++p;
  return p;
}
