/* One JSON object per line, built in memory and written with one call so that a line is
   never split by a crash in the middle of an event. */
#include "driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds each event as one JSON line in a reused, growing buffer. event_begin resets the buffer
   and writes the event name. The field, array and object calls append to it, and separate adds a
   comma by looking only at the last byte written. event_end closes the object and writes the whole
   line to stdout in one call. Callers must pair array_begin/array_end and object_begin/object_end
   themselves. */
static char* line;
static size_t line_length;
static size_t line_capacity;

static void put_bytes(const char* bytes, size_t count) {
  /* The +1 keeps room for the terminating zero. The new capacity is twice the needed size, so
     length 10 plus count 5 gives 32. A failed realloc ends the process with code 3. */
  if (line_length + count + 1 > line_capacity) {
    line_capacity = (line_length + count + 1) * 2;
    line = realloc(line, line_capacity);
    if (!line) ExitProcess(3);
  }
  memcpy(line + line_length, bytes, count);
  line_length += count;
  line[line_length] = 0;
}

static void put(const char* text) { put_bytes(text, strlen(text)); }

/* A comma goes before every value except the first of an object or an array. */
static void separate(void) {
  /* An empty buffer counts as '{', so nothing is prefixed. A ':' means a value directly follows
     its key. */
  char last = line_length ? line[line_length - 1] : '{';
  if (last != '{' && last != '[' && last != ':') put(",");
}

static void put_string(const char* text) {
  put("\"");
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    char escaped[8];
    if (*p == '"' || *p == '\\') {
      escaped[0] = '\\';
      escaped[1] = (char)*p;
      put_bytes(escaped, 2);
    } else if (*p < 0x20 || *p == 0x7F) {
      snprintf(escaped, sizeof escaped, "\\u%04x", *p);
      put(escaped);
    } else {
      put_bytes((const char*)p, 1);
    }
  }
  put("\"");
}

static void key(const char* name) {
  separate();
  put_string(name);
  put(":");
}

void event_begin(const char* name) {
  /* Only the length is reset; the buffer's memory is kept for the next event. */
  line_length = 0;
  put("{");
  field_str("event", name);
}

void event_end(void) {
  put("}\n");
  fwrite(line, 1, line_length, stdout);
  fflush(stdout);
}

void field_str(const char* name, const char* value) {
  key(name);
  put_string(value);
}

void field_int(const char* name, long long value) {
  char digits[32];
  key(name);
  snprintf(digits, sizeof digits, "%lld", value);
  put(digits);
}

void field_bool(const char* name, int value) {
  key(name);
  put(value ? "true" : "false");
}

void field_hwnd(const char* name, HWND value) {
  char digits[32];
  /* The handle goes out as a quoted hex string such as "0x1a2b", not as a JSON number. */
  snprintf(digits, sizeof digits, "0x%llx", (unsigned long long)(ULONG_PTR)value);
  field_str(name, digits);
}

void array_begin(const char* name) {
  key(name);
  put("[");
}

void array_end(void) { put("]"); }

void object_begin(void) {
  separate();
  put("{");
}

void object_end(void) { put("}"); }

void item_int(long long value) {
  char digits[32];
  separate();
  snprintf(digits, sizeof digits, "%lld", value);
  put(digits);
}
