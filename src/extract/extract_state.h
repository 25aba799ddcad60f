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
  uint16_t method;            // 0 stored, 8 deflated
  uint16_t mod_time;          // DOS time
  uint16_t mod_date;          // DOS date
  uint32_t crc32;
  uint32_t compressed_size;   // counted down by the reader as it reads
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
};
#pragma pack(pop)
static_assert(sizeof(LocalEntryHeader) == 26, "local header is 26 bytes");

enum {
  // The input and output buffers: the system reads and writes whole blocks of this size
  // while the reader, the sink, the CRC, the meter and the abort poll go piece by piece.
  IO_BUFFER_SIZE = 65536,
  MAX_NAME_LENGTH = 200,     // longest stored name accepted
  // Entry paths in UTF-8 are limited in UTF-16 units like ANSI paths in bytes; a unit
  // takes at most 3 bytes of UTF-8. The destination folder, converted, likewise.
  ENTRY_TEXT_CAPACITY = 3 * (ENTRY_PATH_CAPACITY - 1) + 1,
  FOLDER_TEXT_CAPACITY = 3 * (PATH_CAPACITY - 1) + 1,
  SIGNATURE_SIZE = 5,        // 'P', three tail bytes, NUL
};

struct ExtractState {
  bool extracting;                         // a run is under way
  LocalEntryHeader header;                 // current local entry
  char entry_name[ENTRY_TEXT_CAPACITY];    // stored name, then the output path
  uint32_t name_length;                    // bytes of the name in entry_name
  bool name_utf8;                          // the name, its paths and texts are UTF-8
  char display_name[ENTRY_TEXT_CAPACITY];  // path shown in messages and the status line
  bool display_utf8;                       // display_name is UTF-8
  HFILE output_file;                       // file being written, 0 when none
  bool has_data_descriptor;                // flag bit 3 of the current entry
  uint8_t aes_version;                     // its AES field: 1 AE-1, 2 AE-2; 0 none or broken
  uint8_t aes_strength;                    // ... 1, 2, 3: AES-128, -192, -256
  uint16_t aes_method;                     // ... the compression method inside
  bool aes;                                // its data goes through the AES decryption
  uint32_t files_extracted;                // entries decoded in this run
  uint32_t bytes_done;                     // bytes of full pieces passed on in this run
  uint32_t meter_shown;                    // the percentage the meter was last told
  bool meter_visible;                      // the meter is shown instead of the status line
  bool drive_checked;                      // this run found unzip_folder's drive valid
  char folder_made[ENTRY_TEXT_CAPACITY];   // the last output folder this run made or found
  bool folder_made_utf8;                   // ... and whether that path is UTF-8
  char folder_utf8[FOLDER_TEXT_CAPACITY];  // unzip_folder in UTF-8, for UTF-8 names
  bool folder_utf8_ready;                  // folder_utf8 is this run's
  char sig_local[SIGNATURE_SIZE];          // record signatures, built at start-up so the
  char sig_central[SIGNATURE_SIZE];        // image never holds them
  char sig_end[SIGNATURE_SIZE];
  char sig_descriptor[SIGNATURE_SIZE];
  char sig_pk00[SIGNATURE_SIZE];
};

extern ExtractState ext;

// How a text naming the current entry is shown.
inline TextCode name_code() { return ext.name_utf8 ? TEXT_UTF8 : TEXT_ANSI; }

// The read handle on the self-extractor (or the current volume); 0 when closed.
extern HFILE archive_handle;
