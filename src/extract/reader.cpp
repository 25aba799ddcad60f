// Input reader: the current entry's compressed bytes, one at a time, read from the
// archive in blocks of at most IO_BUFFER_SIZE and never past the entry's compressed size;
// decrypted in place as each piece arrives; continued on the next disk of a spanned set
// when a volume ends inside the data. In memory_mode it hands out the caller's bytes.
#include "extract/reader.h"
#include "base/bytes.h"

#include "codecs/crypt.h"
#include "codecs/winzip_aes.h"
#include "extract/extract_state.h"
#include "extract/paths.h"
#include "extract/sevenz_state.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "base/messages.h"

InputReader reader;
bool memory_mode;

namespace {
const UINT READ_FAILED = UINT(-1);
const LONG SEEK_FAILED = -1;
const int CODE_TEXT_SIZE = 32;
}  // namespace

int next_byte(uint16_t* cell) {
  if (reader.in_count == 0) {
    if (memory_mode || refill_input() == 0) return 0;
  }
  *cell = *reader.in_pos++;
  --reader.in_count;
  return 8;
}

int refill_input() {
  uint64_t remaining = ext.data_left;
  if (remaining == 0) {
    reader.in_count = 0;
    return 0;
  }
  UINT want = remaining < uint64_t(IO_BUFFER_SIZE) ? UINT(remaining) : UINT(IO_BUFFER_SIZE);
  // A volume that ends inside the data goes on on the next one, and the piece is read
  // whole across the cut: 7zAES, a block cipher, takes whole 16-byte blocks, and a plain
  // cut may fall inside one. A volume that gives nothing at all is passed over like any
  // other volume's end. Each turn asks for the disk after the last one found, so it goes
  // on only as long as the user inserts disks (or presses Ignore); Cancel, Abort or a
  // missing volume file ends it.
  UINT n = 0;
  for (;;) {
    UINT got = _lread(archive_handle, reader.in_buffer + n, want - n);
    if (got == READ_FAILED) fail_read(READ_ENTRY_DATA);
    n += got;
    if (n == want) break;
    if (!span.spanned) fail_read(READ_ENTRY_DATA);
    request_disk(uint16_t(span.disk_number + 1), span.volumes_named_exe);
  }
  ext.data_left -= n;
  reader.in_pos = reader.in_buffer;
  if (ext.aes)
    aes_decrypt_buffer(reader.in_buffer, n);
  else if (ext.entry_encrypted)
    crypt_decrypt_buffer(reader.in_buffer, n);
  else if (sz.aes_active)
    n = sz_decrypt(reader.in_buffer, n);
  reader.in_count = int32_t(n);
  return int(n);
}

// _llseek takes a signed offset, so a position of 2 GiB or more is reached in two steps;
// its answer is the new position's low 32 bits, compared unsigned. Its failure answer, -1,
// is also the position 0xFFFFFFFF, which therefore never counts as reached.
bool seek_to(HFILE file, uint32_t offset) {
  if (offset == uint32_t(SEEK_FAILED)) return false;
  uint32_t first = offset > LARGEST_SEEK ? LARGEST_SEEK : offset;
  LONG got = _llseek(file, LONG(first), FILE_BEGIN);
  if (got != SEEK_FAILED && offset > first) got = _llseek(file, LONG(offset - first), FILE_CURRENT);
  return got != SEEK_FAILED && uint32_t(got) == offset;
}

// No file the stub reads reaches 4 GiB (Windows runs no larger program, and a volume is
// smaller still), so a longer pass ends past the end like one of 4 GiB, where the next read
// fails. Stopping there keeps a size from a damaged header from costing 2^33 seeks.
void pass_over(uint64_t size) {
  if (span.split) size = pass_volume_ends(size);
  if (size > PASS_LIMIT) size = PASS_LIMIT;
  while (size) {
    uint32_t step = size > LARGEST_SEEK ? LARGEST_SEEK : uint32_t(size);
    _llseek(archive_handle, LONG(step), FILE_CURRENT);
    size -= step;
  }
}

// Reads a record head. At the end of a volume of a spanned set the head is not continued:
// what arrived is dropped and the whole head is read again from the next volume's start.
void read_record_head(void* dest, UINT size, int code_short, int code_next_volume) {
  if (_lread(archive_handle, dest, size) == size) return;
  if (!span.spanned) fail_read(code_short);
  request_disk(uint16_t(span.disk_number + 1), span.volumes_named_exe);
  if (_lread(archive_handle, dest, size) != size) fail_read(code_next_volume);
}

void read_exact(uint32_t n, char* dest) {
  if (_lread(archive_handle, dest, n) != n) fail_read(READ_NAME);
  dest[n] = '\0';
}

void fail_read(int code) {
  char code_text[CODE_TEXT_SIZE];
  wsprintfA(code_text, " <%d>", code);
  wsprintfA(app.message_buffer, message_text(MSG_READ_ERROR), app.self_path);
  char* end = app.message_buffer + text_length(app.message_buffer);
  byte_copy(end, code_text, text_length(code_text) + 1);
  fail_as(EXIT_UNEXPECTED_END, app.message_buffer);
}
