// The pipeline that packs a folder: the main thread walks the sorted listing, cuts every
// file into pieces (PIECE_SIZE) and queues one job per piece; the pool's threads read
// their piece, take its CRC-32 and compress it; the main thread takes the finished
// pieces in archive order and writes each entry once its last piece is in. The sizes go
// into the local header, before the data, so a file of several pieces waits in a spill
// file until its compressed size is known; a file of one piece waits in memory. No
// more than IN_FLIGHT_BYTES of input are queued or waiting at any time, which bounds
// the memory whatever the payload. Which thread compressed a piece never changes its
// bytes, so the archive is the same for any number of threads.
// LZMA cannot be cut into pieces, so with --method lzma a file is one job that streams
// the file through liblzma (entry_compress.h); its output beyond a piece's size goes to
// a spill file of its own, made by the main thread when it queues the job. Each encoder
// takes up to ~94 MiB, so the jobs reserve their encoder's memory from ENCODER_BUDGET and
// wait while it is taken: the cap on the dictionary keeps the bytes the same for any
// number of jobs, the budget keeps jobs x encoders within the builder's memory bound.
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "make_sfx/entry_compress.h"
#include "make_sfx/failure.h"
#include "make_sfx/folder_zip.h"
#include "make_sfx/out_file.h"
#include "make_sfx/piece_compress.h"
#include "make_sfx/progress.h"
#include "make_sfx/system.h"
#include "make_sfx/utf8.h"
#include "make_sfx/work_pool.h"
#include "make_sfx/zip64_write.h"
#include "make_sfx/zip_aes.h"
#include "make_sfx/zip_check.h"
#include "make_sfx/zip_crypt.h"
#include "make_sfx/zip_records.h"

namespace {

const uint64_t IN_FLIGHT_BYTES = uint64_t(48) << 20;  // input queued or waiting to be written
const size_t MOST_QUEUED_PIECES = 4096;               // ... and as many pieces at most
const size_t COPY_CHUNK = size_t(1) << 20;            // spill and re-read copies
const size_t LZMA_READ = size_t(1) << 20;             // an LZMA job reads this much at a time
const double PROGRESS_WAIT = 0.25;                     // seconds between looks at the line
// Encoders at work at once, in bytes: one with the largest dictionary beside smaller
// ones (a file's dictionary is no larger than the file).
const uint64_t ENCODER_BUDGET = uint64_t(160) << 20;
// With LZMA a file this small is also deflated and takes whichever came out smaller:
// deflate came out smaller than LZMA on half the files of a tree of C headers, but on
// none above 9 KB.
const uint64_t SMALL_ENTRY = 64 * 1024;
const int DOS_FIRST_YEAR = 1980;
const int DOS_LAST_YEAR = 2107;

// One job: a piece of a file, read, summed and compressed by a pool thread; with LZMA
// the whole file.
struct Piece {
  const FolderItem* item;
  uint64_t offset;
  uint64_t length;
  bool first;               // the file's first piece ...
  bool last;                // ... and its last
  int level;
  bool lzma = false;        // an LZMA job: the whole file, its method decided by the job
  uint64_t weight = 0;      // the memory it counts in flight (IN_FLIGHT_BYTES)
  uint16_t method = 0;      // an LZMA job's outcome: METHOD_LZMA, _DEFLATED or _STORED
  int spill = -1;           // an LZMA job's own spill file (a file larger than a piece) ...
  uint64_t spilled = 0;     // ... and the bytes in it, before those in `packed`
  bool stored = false;      // a file held whole in memory that is stored ...
  Bytes raw;                // ... and its bytes
  Bytes packed;             // the compressed piece
  uint32_t crc;
  std::string error;        // what went wrong, reported in archive order
  Progress* progress = nullptr;  // an LZMA job reports what it has read ...
  uint64_t counted = 0;          // ... this much so far
  std::atomic<bool> done{false};
};

// The memory of the LZMA encoders at work, shared by the pool's threads.
struct EncoderBudget {
  std::mutex lock;
  std::condition_variable freed;
  uint64_t used = 0;
};

// What the main thread knows of the file being written.
struct FileState {
  uint32_t crc;
  uint64_t packed;          // compressed bytes so far
  int spill;                // the spill file, made at the first file of several pieces
};

struct Pack {
  ArchiveOut& out;
  const PackSettings& settings;
  WorkPool pool;
  std::deque<std::unique_ptr<Piece>> queue;  // in archive order
  uint64_t queued_bytes = 0;
  FileState file{0, 0, -1};
  std::vector<PackedEntry> entries;
  uint64_t total_uncompressed = 0;
  Bytes chunk;
  EncoderBudget budget;
};

std::string read_error(const std::string& path) { return "cannot read " + path + ": " + sys_error(); }

std::string changed(const std::string& path) { return path + " changed while it was read; pack it again when it is still"; }

// Reads exactly `n` bytes at `at`; false with `error` set otherwise.
bool read_exactly(int fd, uint8_t* to, size_t n, uint64_t at, const std::string& path,
                  std::string& error) {
  while (n > 0) {
    long long got = sys_pread(fd, to, n, at);
    if (got < 0) {
      error = read_error(path);
      return false;
    }
    if (got == 0) {
      error = changed(path);
      return false;
    }
    to += got;
    n -= size_t(got);
    at += uint64_t(got);
  }
  return true;
}

// Writes `data` at `at` in `fd`; false with `error` set otherwise.
bool write_exactly(int fd, const uint8_t* data, size_t n, uint64_t at, const std::string& what,
                   std::string& error) {
  while (n > 0) {
    long long done = sys_pwrite(fd, data, n, at);
    if (done <= 0) {
      error = "cannot write a temporary file next to " + what + ": " + sys_error();
      return false;
    }
    data += done, n -= size_t(done), at += uint64_t(done);
  }
  return true;
}

void run_piece(Piece& p) {
  const std::string& path = p.item->path;
  int fd = sys_open_read(path);
  if (fd < 0) {
    p.error = read_error(path);
    return;
  }
  Bytes raw(size_t(p.length));
  uint8_t extra;
  bool ok = read_exactly(fd, raw.data(), raw.size(), p.offset, path, p.error);
  // A file that grew since it was listed would lose its end.
  if (ok && p.last && sys_pread(fd, &extra, 1, p.offset + p.length) != 0) {
    p.error = changed(path);
    ok = false;
  }
  sys_close(fd);
  if (!ok) return;
  p.crc = uint32_t(crc32_z(0, raw.data(), raw.size()));
  bool alone = p.first && p.last;
  if (p.level > 0 && !compress_piece(METHOD_DEFLATED, p.level, raw.data(), raw.size(), p.last, p.packed)) {
    p.error = "the compressor failed on " + path + " (out of memory?)";
    return;
  }
  // A file of one piece that deflate does not shrink is stored from memory.
  if (alone && (p.level == 0 || p.packed.size() >= raw.size())) {
    p.stored = true;
    p.raw.swap(raw);
    Bytes().swap(p.packed);
  }
}

void reserve(EncoderBudget& b, uint64_t bytes) {
  std::unique_lock<std::mutex> hold(b.lock);
  // An encoder larger than the budget runs alone rather than never.
  b.freed.wait(hold, [&] { return b.used == 0 || b.used + bytes <= ENCODER_BUDGET; });
  b.used += bytes;
}

void release(EncoderBudget& b, uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(b.lock);
    b.used -= bytes;
  }
  b.freed.notify_all();
}

// Streams the file through the encoder, `LZMA_READ` bytes at a time, into `p.packed`,
// moving it to the job's spill file whenever it passes a piece's size. A file that fits
// a piece is read whole first and kept, for the deflate beside LZMA and for storing.
bool compress_lzma(Piece& p, int fd, const std::string& spill_beside) {
  const std::string& path = p.item->path;
  bool whole = p.length <= PIECE_SIZE;
  Bytes buffer(size_t(whole ? p.length : LZMA_READ));
  LzmaEntry z;
  if (!lzma_entry_start(z, p.level, p.length, p.packed)) {
    lzma_entry_end(z);
    p.error = "the compressor failed on " + path + " (out of memory?)";
    return false;
  }
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t at = 0;
  bool ok = true;
  do {
    size_t n = size_t(std::min<uint64_t>(buffer.size(), p.length - at));
    ok = read_exactly(fd, buffer.data(), n, at, path, p.error);
    if (!ok) break;
    crc = crc32_z(crc, buffer.data(), n);
    at += n;
    if (p.progress) progress_reading(*p.progress, n);
    p.counted += n;
    if (!lzma_entry_feed(z, buffer.data(), n, at == p.length, p.packed)) {
      p.error = "the compressor failed on " + path;
      ok = false;
    } else if (p.spill >= 0 && p.packed.size() >= PIECE_SIZE) {
      ok = write_exactly(p.spill, p.packed.data(), p.packed.size(), p.spilled, spill_beside,
                         p.error);
      p.spilled += p.packed.size();
      p.packed.clear();
    }
  } while (ok && at < p.length);
  lzma_entry_end(z);
  p.crc = uint32_t(crc);
  if (ok && whole) p.raw.swap(buffer);
  return ok;
}

// An LZMA job: the whole file. A small file is deflated too and the smaller kept; a file
// that neither shrinks is stored (from memory, or read once more by the main thread).
void run_lzma(Piece& p, EncoderBudget& budget, const std::string& spill_beside) {
  const std::string& path = p.item->path;
  int fd = sys_open_read(path);
  if (fd < 0) {
    p.error = read_error(path);
    return;
  }
  uint64_t memory = lzma_entry_memory(p.level, p.length);
  reserve(budget, memory);
  bool ok = compress_lzma(p, fd, spill_beside);
  release(budget, memory);
  uint8_t extra;
  if (ok && sys_pread(fd, &extra, 1, p.length) != 0) {
    p.error = changed(path);
    ok = false;
  }
  sys_close(fd);
  if (!ok) return;
  p.method = METHOD_LZMA;
  uint64_t size = p.spilled + p.packed.size();
  Bytes deflated;
  if (p.length <= SMALL_ENTRY && p.level > 0 &&
      compress_piece(METHOD_DEFLATED, p.level, p.raw.data(), p.raw.size(), true, deflated) &&
      deflated.size() < size) {
    p.method = METHOD_DEFLATED;
    p.packed.swap(deflated);
    size = p.packed.size();
  }
  if (size < p.length) return;
  p.method = METHOD_STORED;
  p.stored = p.spill < 0;  // else too large to have been kept: read again
  Bytes().swap(p.packed);
}

// DOS times count local time in 2-second steps from 1980; earlier and later times are
// clamped to the range's ends.
void set_dos_time(time_t modified, PackedEntry& e) {
  struct tm t;
  sys_local_time(modified, t);
  int year = t.tm_year + 1900;
  if (year < DOS_FIRST_YEAR) {
    t = tm{};
    t.tm_mday = 1;
    year = DOS_FIRST_YEAR;
  } else if (year > DOS_LAST_YEAR) {
    t = tm{};
    t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
    year = DOS_LAST_YEAR;
  }
  e.dos_time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  e.dos_date = uint16_t(((year - DOS_FIRST_YEAR) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

PackedEntry entry_for(const Pack& pack, const FolderItem& item) {
  PackedEntry e{};
  e.name = item.name;
  if (!is_ascii(e.name)) e.flags |= FLAG_UTF8;
  e.method = METHOD_STORED;
  time_t modified = item.modified;
  if (pack.settings.clamp_times && modified > pack.settings.latest) modified = pack.settings.latest;
  set_dos_time(modified, e);
  e.local_offset = pack.out.logical;
  return e;
}

// Encrypts as the data goes by; both ciphers work in place.
struct Encryption {
  bool aes;
  AesWriter aes_writer;
  ZipCryptWriter zipcrypto;
};

// The entry's head (local header, then an encryption header) and its final fields.
Bytes begin_encryption(const PackSettings& s, Encryption& enc, PackedEntry& e) {
  enc.aes = s.cipher == CIPHER_AES_256;
  e.flags |= FLAG_ENCRYPTED;
  if (enc.aes) {
    // AE-2 stores no CRC: the code authenticates the data, and the CRC of a small file
    // would give its content away.
    e.extra = aes_extra_field(e.method);
    e.method = METHOD_AES;
    e.crc = 0;
    e.compressed_size += AES_256_HEAD_SIZE + AES_MAC_SIZE;
    Bytes head = local_record(e);
    Bytes salt = aes_begin(enc.aes_writer, s.password);
    head.insert(head.end(), salt.begin(), salt.end());
    return head;
  }
  // The traditional check byte is the CRC's high byte: the entries have no descriptors.
  e.compressed_size += ENCRYPTION_HEADER_SIZE;
  Bytes head = local_record(e);
  Bytes header = zipcrypto_begin(enc.zipcrypto, s.password, uint8_t(e.crc >> 24));
  head.insert(head.end(), header.begin(), header.end());
  return head;
}

// Writes one entry whose data comes from `next` (which fills the chunk and answers how
// much it gave) in `data_size` bytes.
template <class Next>
void write_entry(Pack& pack, PackedEntry& e, uint64_t data_size, Next next) {
  e.compressed_size = data_size;
  bool encrypt = !pack.settings.password.empty() && e.name.back() != '/';
  Encryption enc{};
  Bytes head = encrypt ? begin_encryption(pack.settings, enc, e) : local_record(e);
  uint64_t tail = encrypt && enc.aes ? AES_MAC_SIZE : 0;
  e.written = archive_begin_entry(pack.out, head, data_size, tail, e.name);
  for (uint64_t left = data_size; left > 0;) {
    size_t n = next(pack.chunk.data(), size_t(std::min<uint64_t>(left, pack.chunk.size())));
    if (encrypt && enc.aes) aes_apply(enc.aes_writer, pack.chunk.data(), n);
    if (encrypt && !enc.aes) zipcrypto_apply(enc.zipcrypto, pack.chunk.data(), n);
    archive_put_body(pack.out, pack.chunk.data(), n);
    left -= n;
  }
  archive_end_entry(pack.out, encrypt && enc.aes ? aes_finish(enc.aes_writer) : Bytes());
  pack.entries.push_back(e);
}

void write_from_memory(Pack& pack, PackedEntry& e, const Bytes& data) {
  size_t at = 0;
  write_entry(pack, e, data.size(), [&](uint8_t* to, size_t n) {
    memcpy(to, data.data() + at, n);
    at += n;
    return n;
  });
}

void spill(Pack& pack, const Bytes& packed) {
  if (pack.file.spill < 0) pack.file.spill = anonymous_temp_file(pack.settings.spill_beside);
  std::string error;
  if (!write_exactly(pack.file.spill, packed.data(), packed.size(), pack.file.packed,
                     pack.settings.spill_beside, error))
    refuse(error);
}

// A file of several pieces (or a large LZMA file), now that its compressed size is
// known: `spilled` bytes from the spill file `fd` and then `tail`, or stored when the
// method did not shrink it, read once more and checked against the CRC.
void write_spilled(Pack& pack, const FolderItem& item, PackedEntry& e, int fd, uint64_t spilled,
                   const Bytes& tail) {
  uint64_t at = 0;
  std::string error;
  if (e.method != METHOD_STORED) {
    write_entry(pack, e, spilled + tail.size(), [&](uint8_t* to, size_t n) {
      if (at >= spilled) {
        memcpy(to, tail.data() + (at - spilled), n);
      } else {
        n = size_t(std::min<uint64_t>(n, spilled - at));
        if (!read_exactly(fd, to, n, at, pack.settings.spill_beside, error)) refuse(error);
      }
      at += n;
      return n;
    });
    return;
  }
  int file = sys_open_read(item.path);
  if (file < 0) refuse(read_error(item.path));
  uint32_t expected = e.crc;  // an AES entry's header says 0
  uLong crc = crc32(0, Z_NULL, 0);
  write_entry(pack, e, item.size, [&](uint8_t* to, size_t n) {
    if (!read_exactly(file, to, n, at, item.path, error)) refuse(error);
    crc = crc32_z(crc, to, n);
    at += n;
    return n;
  });
  sys_close(file);
  if (uint32_t(crc) != expected) refuse(changed(item.path));
}

// Writes an LZMA job's entry: from memory, or from its own spill file and memory.
void take_lzma(Pack& pack, Piece& p) {
  const FolderItem& item = *p.item;
  PackedEntry e = entry_for(pack, item);
  e.crc = p.crc;
  e.uncompressed_size = item.size;
  e.method = e.codec_method = p.method;
  if (p.spill < 0)
    write_from_memory(pack, e, p.stored ? p.raw : p.packed);
  else
    write_spilled(pack, item, e, p.spill, p.spilled, p.packed);
  if (p.spill >= 0) sys_close(p.spill);
  pack.total_uncompressed += item.size;
}

// Takes the oldest piece once it is done: its file's entry is written with its last piece.
void take_piece(Pack& pack) {
  Piece* p = pack.queue.front().get();
  Progress* progress = pack.settings.progress;
  // One big LZMA file is one job of minutes: the line moves with what it has read.
  while (!pool_wait_for(pack.pool, [p] { return p->done.load(); }, PROGRESS_WAIT))
    if (progress) progress_tick(*progress);
  if (!p->error.empty()) refuse(p->error);
  const FolderItem& item = *p->item;
  if (item.folder) {
    PackedEntry e = entry_for(pack, item);
    write_from_memory(pack, e, Bytes());
    pack.queue.pop_front();
    return;
  }
  if (p->lzma) {
    take_lzma(pack, *p);
  } else {
    if (p->first) pack.file = FileState{0, 0, pack.file.spill};
    pack.file.crc = uint32_t(crc32_combine(pack.file.crc, p->crc, z_off_t(p->length)));
    if (!(p->first && p->last)) spill(pack, p->packed);
    pack.file.packed += p->packed.size();
  }
  if (p->last && !p->lzma) {
    PackedEntry e = entry_for(pack, item);
    e.crc = pack.file.crc;
    e.uncompressed_size = item.size;
    bool deflated = p->level > 0 && !p->stored && pack.file.packed < item.size;
    e.method = e.codec_method = deflated ? METHOD_DEFLATED : METHOD_STORED;
    if (p->first)
      write_from_memory(pack, e, deflated ? p->packed : p->raw);
    else
      write_spilled(pack, item, e, pack.file.spill, pack.file.packed, Bytes());
    pack.total_uncompressed += item.size;
  }
  if (progress) progress_add(*progress, p->length, p->counted);
  pack.queued_bytes -= p->weight;
  pack.queue.pop_front();
}

void queue_piece(Pack& pack, std::unique_ptr<Piece> piece) {
  while (!pack.queue.empty() && (pack.queued_bytes + piece->weight > IN_FLIGHT_BYTES ||
                                 pack.queue.size() >= MOST_QUEUED_PIECES))
    take_piece(pack);
  Piece* p = piece.get();
  pack.queued_bytes += p->weight;
  pack.queue.push_back(std::move(piece));
  if (p->item->folder) return;  // nothing to read: written in its turn
  EncoderBudget* budget = &pack.budget;
  const std::string* beside = &pack.settings.spill_beside;
  pool_submit(pack.pool, [p, budget, beside] {
    if (p->lzma)
      run_lzma(*p, *budget, *beside);
    else
      run_piece(*p);
    p->done = true;
  });
}

// A folder is queued as a piece with nothing to do, so it is written in its turn.
void queue_item(Pack& pack, const FolderItem& item) {
  uint64_t offset = 0;
  if (item.folder) {
    auto p = std::make_unique<Piece>();
    p->item = &item;
    p->done = true;
    queue_piece(pack, std::move(p));
    return;
  }
  if (pack.settings.lzma) {
    // One job for the whole file; it holds no more than a piece of it at a time.
    auto p = std::make_unique<Piece>();
    p->item = &item;
    p->offset = 0;
    p->length = item.size;
    p->first = p->last = p->lzma = true;
    p->level = pack.settings.level;
    p->progress = pack.settings.progress;
    p->weight = std::min<uint64_t>(item.size, PIECE_SIZE);
    if (item.size > PIECE_SIZE) p->spill = anonymous_temp_file(pack.settings.spill_beside);
    queue_piece(pack, std::move(p));
    return;
  }
  do {
    auto p = std::make_unique<Piece>();
    p->item = &item;
    p->offset = offset;
    p->length = size_t(std::min<uint64_t>(PIECE_SIZE, item.size - offset));
    p->first = offset == 0;
    offset += p->length;
    p->last = offset == item.size;
    p->level = pack.settings.level;
    p->weight = p->length;
    queue_piece(pack, std::move(p));
  } while (offset < item.size);
}

bool write_directory(Pack& pack) {
  uint64_t central = pack.out.logical;
  for (const PackedEntry& e : pack.entries) {
    uint64_t offset_at;
    bool wide;
    Bytes record = central_record(e, offset_at, wide);
    archive_put_central(pack.out, record, e.written, offset_at, wide, e.name);
    pack.out.logical += record.size();
  }
  Bytes end;
  append_end_records(end, pack.entries.size(), central, pack.out.logical - central, nullptr, 0);
  Bytes zip64_end(end.begin(), end.end() - END_RECORD_SIZE);
  archive_put_end(pack.out, zip64_end, Bytes(end.end() - END_RECORD_SIZE, end.end()));
  return !zip64_end.empty();
}

}  // namespace

PackResult pack_folder_into(ArchiveOut& out, const FolderPlan& plan, const PackSettings& settings) {
  Pack pack{out, settings, {}, {}, 0, FileState{0, 0, -1}, {}, 0, Bytes(COPY_CHUNK), {}};
  pool_start(pack.pool, settings.jobs);
  for (const FolderItem& item : plan.items) queue_item(pack, item);
  while (!pack.queue.empty()) take_piece(pack);
  pool_stop(pack.pool);
  if (pack.file.spill >= 0) sys_close(pack.file.spill);
  PackResult result{pack.entries.size(), pack.total_uncompressed, false};
  for (const PackedEntry& e : pack.entries)
    result.zip64 = result.zip64 || sizes_need_zip64(e.compressed_size, e.uncompressed_size);
  result.zip64 = write_directory(pack) || result.zip64;
  return result;
}
