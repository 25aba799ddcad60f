// State of one extraction run, shared by the walker, entry extraction, the input reader
// and the output sink.
#pragma once

#include "codecs/stream_io.h"
#include "platform/platform.h"
#include "base/app_state.h"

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
  SIGNATURE_SIZE = 5,        // 'P', three tail bytes, NUL
};

struct ExtractState {
  bool extracting;                         // a run is under way
  LocalEntryHeader header;                 // current local entry
  char entry_name[ENTRY_PATH_CAPACITY];    // stored name, then the output path
  char display_name[ENTRY_PATH_CAPACITY];  // path shown in messages and the status line
  HFILE output_file;                       // file being written, 0 when none
  bool has_data_descriptor;                // flag bit 3 of the current entry
  uint32_t files_extracted;                // entries decoded in this run
  uint32_t bytes_done;                     // bytes of full pieces passed on in this run
  uint32_t meter_shown;                    // the percentage the meter was last told
  bool meter_visible;                      // the meter is shown instead of the status line
  bool drive_checked;                      // this run found unzip_folder's drive valid
  char folder_made[ENTRY_PATH_CAPACITY];   // the last output folder this run made or found
  char sig_local[SIGNATURE_SIZE];          // record signatures, built at start-up so the
  char sig_central[SIGNATURE_SIZE];        // image never holds them
  char sig_end[SIGNATURE_SIZE];
  char sig_descriptor[SIGNATURE_SIZE];
  char sig_pk00[SIGNATURE_SIZE];
};

extern ExtractState ext;

// The read handle on the self-extractor (or the current volume); 0 when closed.
extern HFILE archive_handle;
