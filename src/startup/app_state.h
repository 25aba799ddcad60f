// Process-wide state of the program and the record the builder fills in.
#pragma once

#include "platform/platform.h"

// Buffer capacities, terminator included.
enum {
  PATH_CAPACITY = 261,
  ENTRY_PATH_CAPACITY = 264,
  MESSAGE_BUFFER_SIZE = 500,
  CUSTOM_TITLE_SIZE = 65,
  INFO_TEXT_SIZE = 512,
  STARTUP_MESSAGE_SIZE = 514,
};

#pragma pack(push, 1)
// The builder finds this record in the stub by its marker and fills it in; the stub reads
// it from its own loaded image. Little-endian, no gaps.
struct ConfigBlock {
  uint8_t marker[8];              // 4A 51 54 01 73 66 78 02
  uint32_t header_crc;            // CRC-32 of the stub part of the file; 0: not checked
  uint32_t archive_start;         // offset of the first local header; end of the CRC stretch
  uint32_t text_block_offset;     // offset of the text block; 0: none
  uint32_t eocd_offset;           // offset of the end record; 0: no probe (signed for the meter)
  uint32_t total_uncompressed;    // sum of the entries' uncompressed sizes
  uint32_t flags;                 // ConfigFlags
  uint8_t unused1[10];
  uint16_t completeness_word;     // 0: the builder did not finish the file
  uint8_t unused2[10];
  uint32_t expected_entry_point;  // AddressOfEntryPoint the PE header must hold
  uint8_t unused3[2];
};
#pragma pack(pop)
static_assert(sizeof(ConfigBlock) == 60, "ConfigBlock is 60 bytes");

enum ConfigFlags : uint32_t {
  CF_OVERWRITE = 0x2,
  CF_CUSTOM_TITLE = 0x10,
  CF_PASSWORD = 0x100,
  CF_AUTO = 0x200,
  CF_CRC_AFTER_HEADERS = 0x800,
  CF_SPANNED = 0x1000,
  CF_VOLUMES_EXE = 0x8000,
  CF_TITLE_IN_WINDOW = 0x40000,
  CF_STARTUP_ASK = 0x80000,
  CF_STARTUP_OK_CANCEL = 0x100000,
};

// The stub's own copy, in initialised data. Tests on the host fill it in directly.
extern ConfigBlock config_block;
// Called first at start-up: keeps the builder's values from being folded away.
void expose_config_block();


struct AppState {
  HINSTANCE instance;                   // the running module
  HFONT LocaleDialogFont;               // locale font on code pages 874/932/936/949/950, or null
  HCURSOR wait_cursor;                  // IDC_WAIT
  HCURSOR arrow_cursor;                 // IDC_ARROW
  DWORD version;                        // GetVersion at start-up
  bool windows_v4;                      // major version 4 or later
  HMODULE shell32_module;               // Shell32.dll, or null
  FARPROC sh_browse_for_folder;         // optional folder-picker entry points
  FARPROC sh_get_malloc;
  FARPROC sh_get_path_from_id_list;
  char* custom_title;                   // 65 bytes, zero-filled global block
  char* info_text;                      // 512 bytes
  char* message_buffer;                 // 500 bytes: scratch for formatted messages
  char self_path[PATH_CAPACITY];        // running file, long file name
  char* startup_message;                // 514-byte block, or null
  char unzip_folder[PATH_CAPACITY];     // destination folder
  bool overwrite_all;                   // replace files without asking
  bool password_required;               // the next Unzip asks for a password
  bool auto_mode;                       // unattended
  char* password;                       // confirmed password block, or null
  HWND main_window;                     // the dialog once it exists; owner of boxes
  uint8_t* resource_block;              // unpacked messages and main template
  bool meter_timer_active;              // METER_TIMER is running
};

extern AppState app;

// Start-up. program_entry lives in the Win32-only entry file.
int sfx_main(HINSTANCE instance, HINSTANCE previous, char* command_tail, int show);
// The text after the program name and its one delimiter (points into `line`).
char* split_command_line(char* line);
void init_archive_access();
void release_archive_access();
void find_long_name(char* path);
