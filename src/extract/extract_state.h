// State of one extraction run, shared by the walker, entry extraction, the input reader
// and the output sink.
#pragma once

#include "codecs/stream_io.h"
#include "platform/platform.h"
#include "base/app_state.h"
#include "base/show_text.h"

#pragma pack(push, 1)
// The 26 bytes after a local header signature.
struct LocalEntryHeader {
  uint16_t version_needed;
  uint16_t flags;             // bit 0 encrypted, bit 3 data descriptor follows
  uint16_t method;            // METHOD_STORED, METHOD_DEFLATED, METHOD_LZMA or 99 (AES)
  uint16_t mod_time;          // DOS time
  uint16_t mod_date;          // DOS date
  uint32_t crc32;
  uint32_t compressed_size;   // 0xFFFFFFFF: in the Zip64 field
  uint32_t uncompressed_size; // likewise
  uint16_t name_length;
  uint16_t extra_length;
};
#pragma pack(pop)
static_assert(sizeof(LocalEntryHeader) == 26, "local header is 26 bytes");

// The compression methods the stub decodes.
enum { METHOD_STORED = 0, METHOD_DEFLATED = 8, METHOD_LZMA = 14 };

enum {
  // The input and output buffers: the system reads and writes whole blocks of this size
  // while the reader, the sink, the CRC, the meter and the abort poll go piece by piece.
  IO_BUFFER_SIZE = 65536,
  MAX_NAME_LENGTH = 200,     // longest stored name accepted
  // Entry paths are UTF-8: the folder, a separator and the name (a name in the ANSI code
  // page takes up to 3 bytes a byte once converted).
  ENTRY_TEXT_CAPACITY = FOLDER_TEXT_CAPACITY + 1 + 3 * MAX_NAME_LENGTH,
  SIGNATURE_SIZE = 5,        // 'P', three tail bytes, NUL
  // Extra fields are looked through as far as this; fields further out are not seen. Real
  // ones sit in the first hundred bytes or so.
  EXTRA_BUFFER_SIZE = 1024,
};

// Zip64 values are checked against each other once the walk reaches the end record: the
// walk never follows an offset, so a lie in one would otherwise pass unseen. (Each entry's
// sizes are held to its central record before it is written: central_check.h.) A
// self-extractor stays below 4 GiB, so its offsets and its central directory's size fit
// in 32 bits.
struct Zip64Check {
  bool seen;                 // a value came from a Zip64 field or record: checks apply
  bool end_record_read;      // a Zip64 end record (and its locator) came before
  uint32_t offsets_end;      // highest local-header offset in the central directory + 1
  uint32_t central_size;     // bytes of central headers walked
  uint64_t central_offset;   // where the Zip64 end record puts the central directory
};

// One entry as its container describes it to entry extraction (entry.h): what the
// entry's life needs and nothing of the container's headers. Its name is in entry_name,
// its packed bytes come through the input reader (data_left of them).
// Its fields up to crc32 lie as in a local header, so the walker takes them in one copy.
#pragma pack(push, 1)
struct EntryInfo {
  uint16_t method;     // how the packed bytes decode: 0 stored, 8 deflated, 14 LZMA
  uint16_t dos_time;   // modification time and date, local, in DOS form
  uint16_t dos_date;
  uint32_t crc32;      // CRC-32 of the decoded bytes
  bool end_marker;     // LZMA: the stream ends with an end marker, not at unpacked_size
};
#pragma pack(pop)

struct ExtractState {
  bool extracting;                         // a run is under way
  LocalEntryHeader header;                 // current local entry
  EntryInfo entry;                         // ... as entry extraction sees it
  char entry_name[ENTRY_TEXT_CAPACITY];    // stored name, then the output path
  uint32_t name_length;                    // bytes of the name in entry_name
  bool name_utf8;                          // the name, its paths and texts are UTF-8
  char display_name[ENTRY_TEXT_CAPACITY];  // path shown in messages and the status line
  bool display_utf8;                       // display_name is UTF-8
  HFILE output_file;                       // file being written, 0 when none
  bool entry_encrypted;                    // flag bit 0 of the current entry: its data is
                                           // encrypted (traditionally, unless aes)
  bool has_data_descriptor;                // flag bit 3 of the current entry
  uint64_t unpacked_size;                  // its uncompressed size, as its local header
                                           // (or Zip64 field) gives it
  uint64_t data_left;                      // its compressed bytes not read yet (the reader
                                           // counts them down); behind unpacked_size, as
                                           // in a Zip64 field (central_check.cpp)
  bool zip64_entry;                        // its local header has a Zip64 field, so its
                                           // descriptor holds 8-byte sizes
  uint8_t aes_version;                     // its AES field: 1 AE-1, 2 AE-2; 0 none or broken
  uint8_t aes_strength;                    // ... 1, 2, 3: AES-128, -192, -256
  uint16_t aes_method;                     // ... the compression method inside
  bool aes;                                // its data goes through the AES decryption
  uint32_t files_extracted;                // entries decoded in this run
  uint64_t bytes_done;                     // bytes of full pieces passed on in this run
  Zip64Check zip64;                        // what the walk checks of the Zip64 records
  bool drive_checked;                      // this run found unzip_folder's drive valid
  char folder_made[ENTRY_TEXT_CAPACITY];   // the last output folder this run made or found
  uint32_t new_folders_from;               // the current entry made the folders of
                                           // folder_made past this length; 0: none
  char sig_local[SIGNATURE_SIZE];          // record signatures, built at start-up so the
  char sig_central[SIGNATURE_SIZE];        // image never holds them
  char sig_end[SIGNATURE_SIZE];
  char sig_descriptor[SIGNATURE_SIZE];
  char sig_pk00[SIGNATURE_SIZE];
  char sig_zip64_end[SIGNATURE_SIZE];
  char sig_zip64_locator[SIGNATURE_SIZE];
  uint8_t extra[EXTRA_BUFFER_SIZE];        // the current header's extra field, or its start
  bool sevenz;                             // the run reads a 7z archive (sevenz.h): the
                                           // sink passes its output to sevenz_output.cpp
  uint64_t file_time;                      // 7z: the entry's FILETIME (UTC), 0 if none
};

extern ExtractState ext;

// How a text naming the current entry is shown.
inline TextCode name_code() { return ext.name_utf8 ? TEXT_UTF8 : TEXT_ANSI; }

// The read handle on the self-extractor (or the current volume); 0 when closed.
extern HFILE archive_handle;
