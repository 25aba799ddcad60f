// The start-up sequence: prepare the process-wide state, validate the program's own
// file, show the optional start-up message, run the main dialog, tear down. Every
// failure before the dialog shows one box and ends the program; the exit code is 0 on
// every path.
#include "extract/paths.h"
#include "base/bytes.h"
#include "base/app_state.h"
#include "startup/startup.h"
#include "startup/checks.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/dll_search.h"
#include "startup/text_block.h"
#include "ui/ui.h"

enum {
  MODULE_PATH_BUFFER = 512,
  SHIFTJIS_CHARSET_VALUE = 128,
};

static bool uses_locale_font(UINT code_page) {
  return code_page == 874 || code_page == 932 || code_page == 936 || code_page == 949 ||
         code_page == 950;
}

static void create_locale_font() {
  if (!uses_locale_font(GetACP())) return;
  LOGFONTA font;
  byte_fill(&font, 0, sizeof font);
  font.lfHeight = 14;
  font.lfCharSet = SHIFTJIS_CHARSET_VALUE;
  font.lfClipPrecision = 0x12;  // CLIP_STROKE_PRECIS | CLIP_LH_ANGLES
  font.lfQuality = 2;           // PROOF_QUALITY
  font.lfPitchAndFamily = 2;    // VARIABLE_PITCH
  byte_copy(font.lfFaceName, "Helv", 5);
  app.LocaleDialogFont = CreateFontIndirectA(&font);
}

// The program's path, cut to the buffer. Older Windows leaves a path that fills the
// buffer without its terminator.
static DWORD read_program_path(char* path, DWORD size) {
  DWORD n = GetModuleFileNameA(nullptr, path, size);
  if (n >= size) {
    n = size - 1;
    path[n] = '\0';
  }
  return n;
}

// The program's folder becomes the current directory, so a default folder of "."
// means the self-extractor's own folder.
static void enter_program_folder() {
  char path[MODULE_PATH_BUFFER];
  if (!read_program_path(path, sizeof path)) return;
  char* last = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\') last = p;
  if (!last) return;
  *last = '\0';
  SetCurrentDirectoryA(path);
}

static void find_folder_picker() {
  app.shell32_module = load_system_library("Shell32.dll");
  if (!app.shell32_module) return;
  app.sh_browse_for_folder = GetProcAddress(app.shell32_module, "SHBrowseForFolder");
  app.sh_get_malloc = GetProcAddress(app.shell32_module, "SHGetMalloc");
  app.sh_get_path_from_id_list = GetProcAddress(app.shell32_module, "SHGetPathFromIDList");
}

static char* locked_text_block(uint32_t size) {
  HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, size);
  return handle ? static_cast<char*>(GlobalLock(handle)) : nullptr;
}

static void free_text_block(char* block) {
  if (!block) return;
  HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

void find_long_name(char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  char* name = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  uint32_t room = PATH_CAPACITY - 1 - uint32_t(name - path);
  uint32_t n = text_length(found.cFileName);
  if (n > room) return;  // the long name would not fit: keep the path as it is
  byte_copy(name, found.cFileName, n + 1);
}

// The version test: a non-NT system older than 4 cannot run the program.
static bool version_supported(DWORD version) {
  bool major_4 = (version & 0xFF) >= 4;
  app.windows_v4 = major_4;
  return !(version & VERSION_NON_NT) || major_4;
}

static UINT startup_buttons() {
  if (!(config_block.flags & CF_STARTUP_ASK)) return MB_OK;
  return (config_block.flags & CF_STARTUP_OK_CANCEL) ? MB_OKCANCEL : MB_YESNO;
}

// True when the user lets the program go on.
static bool show_startup_message() {
  if (!app.startup_message) return true;
  const char* caption = APP_CAPTION;
  if ((config_block.flags & CF_CUSTOM_TITLE) && app.custom_title[0]) caption = app.custom_title;
  int answer = show_captioned_box(nullptr, app.startup_message, caption,
                                  startup_buttons() | MB_TASKMODAL, builder_text_code());
  if (answer == IDNO || answer == IDCANCEL) return false;
  LocalFree(app.startup_message);
  app.startup_message = nullptr;
  return true;
}

static void run_dialog() {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MAIN_TEMPLATE_COPY);
  if (!handle) return;
  void* block = GlobalLock(handle);
  if (block) {
    byte_copy(block, message_text(MSG_MAIN_DIALOG), MAIN_TEMPLATE_COPY);
    dialog_phase = true;
    run_main_dialog(block);
    dialog_phase = false;
    GlobalUnlock(handle);
  }
  GlobalFree(handle);
}

static void teardown() {
  release_archive_access();
  free_text_block(app.custom_title);
  free_text_block(app.info_text);
  free_text_block(app.message_buffer);
  app.custom_title = app.info_text = app.message_buffer = nullptr;
  if (app.resource_block) free_text_block(reinterpret_cast<char*>(app.resource_block));
  app.resource_block = nullptr;
  if (app.shell32_module) FreeLibrary(app.shell32_module);
  app.shell32_module = nullptr;
}

// Start-up steps 11 to 19. False when the program is to end: the reason has been shown,
// or the user declined the start-up message.
static bool passes_startup_checks(char* command_tail) {
  init_archive_access();
  if (!check_entry_point()) {
    MessageBoxA(nullptr, message_text(MSG_DAMAGED), APP_CAPTION, MB_ICONERROR);
    return false;
  }
  if (has_info_switch(command_tail)) {
    show_captioned_box(nullptr, app.info_text, APP_CAPTION, MB_OK, builder_text_code());
    return false;
  }
  if (!version_supported(app.version)) {
    MessageBoxA(nullptr, message_text(MSG_NEEDS_WIN95), APP_CAPTION, MB_OK);
    return false;
  }
  if (config_block.completeness_word == 0) {
    MessageBoxA(nullptr, message_text(MSG_INCOMPLETE), APP_CAPTION, MB_ICONERROR);
    return false;
  }
  app.overwrite_all = (config_block.flags & CF_OVERWRITE) != 0;
  app.password_required = (config_block.flags & CF_PASSWORD) != 0;
  register_meter_class(app.instance);
  if (!show_startup_message()) return false;
  app.auto_mode = (config_block.flags & CF_AUTO) != 0;
  parse_switches(command_tail);
  return true;
}

int sfx_main(HINSTANCE instance, HINSTANCE, char* command_tail, int) {
  expose_config_block();
  restrict_dll_search();
  create_locale_font();
  app.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
  app.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
  enter_program_folder();
  app.instance = instance;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  app.version = GetVersion();
  find_folder_picker();
  app.custom_title = locked_text_block(CUSTOM_TITLE_SIZE);
  app.info_text = locked_text_block(INFO_TEXT_SIZE);
  app.message_buffer = locked_text_block(MESSAGE_BUFFER_SIZE);
  // Without these three blocks no box could be shown; memory that short ends the program.
  if (!app.custom_title || !app.info_text || !app.message_buffer) return 0;
  read_program_path(app.self_path, PATH_CAPACITY);
  find_long_name(app.self_path);

  // An unwind to startup_frame ends the program at once: no teardown.
  if (OPEN_FRAME(startup_frame) == 0 && passes_startup_checks(command_tail)) {
    run_dialog();
    teardown();
  }
  frame_withdraw(&startup_frame);
  return 0;
}
