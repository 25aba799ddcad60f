// The start-up sequence: prepare the process-wide state, validate the program's own
// file, show the optional start-up message, run the main dialog (or, in silent mode, the
// extraction alone), tear down. Every failure before the dialog shows one box (in silent
// mode: one report) and ends the program with its exit code (base/exit_code.h).
#include "extract/paths.h"
#include "base/bytes.h"
#include "base/utf8.h"
#include "base/wide_path.h"
#include "base/app_state.h"
#include "startup/startup.h"
#include "startup/checks.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/silent_report.h"
#include "startup/dll_search.h"
#include "startup/run_program.h"
#include "startup/switches.h"
#include "ui/silent_run.h"
#include "ui/ui.h"

enum { SHIFTJIS_CHARSET_VALUE = 128 };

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

// The program's path in the wide form (PATH_CAPACITY units), cut to the buffer: its
// folder may hold any character. Older Windows leaves a path that fills the buffer
// without its terminator.
static DWORD read_program_path(WCHAR* path) {
  DWORD n = GetModuleFileNameW(nullptr, path, PATH_CAPACITY);
  if (n >= PATH_CAPACITY) n = PATH_CAPACITY - 1;
  path[n] = 0;
  return n;
}

// The program's folder becomes the current directory, so a default folder of "."
// means the self-extractor's own folder. Its path, in UTF-8, is self_path.
static void enter_program_folder() {
  WCHAR path[PATH_CAPACITY];
  if (!read_program_path(path)) return;
  wide_to_utf8(path, app.self_path, FOLDER_TEXT_CAPACITY);
  WCHAR* last = nullptr;
  for (WCHAR* p = path; *p; ++p)
    if (*p == '\\') last = p;
  if (!last) return;
  *last = 0;
  SetCurrentDirectoryW(path);
}

static void find_folder_picker() {
  app.shell32_module = load_system_library("Shell32.dll");
  if (!app.shell32_module) return;
  app.sh_browse_for_folder = GetProcAddress(app.shell32_module, "SHBrowseForFolderW");
  app.sh_get_malloc = GetProcAddress(app.shell32_module, "SHGetMalloc");
  app.sh_get_path_from_id_list = GetProcAddress(app.shell32_module, "SHGetPathFromIDListW");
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
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(WidePath(path).name, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  char* name = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  char long_name[FOLDER_TEXT_CAPACITY];
  uint32_t room = FOLDER_TEXT_CAPACITY - uint32_t(name - path);
  // A long name that would not fit keeps the path as it is.
  if (wide_to_utf8(found.cFileName, long_name, room)) byte_copy(name, long_name, room);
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

// True when the user lets the program go on. Silent mode shows nothing and goes on.
static bool show_startup_message() {
  if (!app.startup_message || app.silent) return true;
  const char* caption = app_caption();
  if ((config_block.flags & CF_CUSTOM_TITLE) && app.custom_title[0]) caption = app.custom_title;
  int answer = show_captioned_box(nullptr, app.startup_message, caption,
                                  startup_buttons() | MB_TASKMODAL, builder_text_code());
  if (answer == IDNO || answer == IDCANCEL) {
    exit_code = EXIT_CANCELLED;
    return false;
  }
  LocalFree(app.startup_message);
  app.startup_message = nullptr;
  return true;
}

// Kept files leave the unpacked set incomplete, so the program is not started: said where
// the run's result is said.
static void say_program_not_run() {
  wsprintfA(app.message_buffer, message_text(MSG_PROGRAM_NOT_RUN), app.run_command);
  if (app.silent)
    report_text(app.message_buffer);
  else
    show_message_box(nullptr, app.message_buffer, MB_ICONWARNING, TEXT_UTF8);
}

// Closed without a run, the dialog ends as cancelled; each run sets the code anew.
static void run_dialog() {
  exit_code = EXIT_NO_MEMORY;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MAIN_TEMPLATE_COPY);
  if (!handle) return;
  void* block = GlobalLock(handle);
  if (block) {
    exit_code = EXIT_CANCELLED;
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

// Ends start-up with `code`: the text in a box, or in silent mode in a report.
static bool stop_with(int code, const char* text, UINT style, TextCode text_code = TEXT_UTF8) {
  exit_code = code;
  if (app.silent)
    report_text(text);
  else
    show_message_box(nullptr, text, style, text_code);
  return false;
}

// Start-up steps 11 to 19. False when the program is to end: the reason has been shown,
// or the user declined the start-up message.
static bool passes_startup_checks() {
  init_archive_access();
  if (!check_entry_point()) return stop_with(EXIT_DAMAGED, message_text(MSG_DAMAGED), MB_ICONERROR);
  if (info_switch_given()) return stop_with(EXIT_OK, app.info_text, MB_OK, builder_text_code());
  if (!version_supported(app.version))
    return stop_with(EXIT_UNSUPPORTED, message_text(MSG_NEEDS_WIN95), MB_OK);
  if (config_block.completeness_word == 0)
    return stop_with(EXIT_DAMAGED, message_text(MSG_INCOMPLETE), MB_ICONERROR);
  app.overwrite_all = (config_block.flags & CF_OVERWRITE) != 0 || app.overwrite_switch;
  app.password_required = (config_block.flags & CF_PASSWORD) != 0;
  app.auto_mode = (config_block.flags & CF_AUTO) != 0;
  // Before the start-up message: AUTO or NOAUTO in a file built silent brings it back.
  apply_mode_switches();
  register_meter_class(app.instance);
  return show_startup_message();
}

static int finish() {
  char line[32];  // the message buffer may be gone with the teardown
  wsprintfA(line, "end: exit code %d", exit_code);
  log_event(line);
  return exit_code;
}

int sfx_main(HINSTANCE instance, HINSTANCE, const WCHAR* command_tail, int) {
  expose_config_block();
  restrict_dll_search();
  create_locale_font();
  app.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
  app.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
  remember_start_folder();
  enter_program_folder();
  app.instance = instance;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  app.version = GetVersion();
  find_folder_picker();
  app.custom_title = locked_text_block(CUSTOM_TITLE_SIZE);
  app.info_text = locked_text_block(INFO_TEXT_SIZE);
  app.message_buffer = locked_text_block(MESSAGE_BUFFER_SIZE);
  // Without these three blocks no box could be shown; memory that short ends the program.
  if (!app.custom_title || !app.info_text || !app.message_buffer) return EXIT_NO_MEMORY;
  find_long_name(app.self_path);
  exit_code = EXIT_OK;
  // A wrong command line ends the program before anything is read or written.
  if (!take_command_line(command_tail)) return finish();

  // An unwind to startup_frame ends the program at once: no teardown.
  if (OPEN_FRAME(startup_frame) == 0 && passes_startup_checks()) {
    // A test run makes nothing: no temporary folder, no program.
    bool runs_program = (config_block.flags & CF_RUN) && !app.test_only;
    if (!(config_block.flags & CF_TEMP) || app.test_only || make_temp_folder()) {
      if (app.silent)
        run_silent();
      else
        run_dialog();
      // Only after a run that unpacked everything.
      if (runs_program && exit_code == EXIT_OK) run_program();
      if (runs_program && exit_code == EXIT_KEPT_FILES) say_program_not_run();
    }
    teardown();
  }
  frame_withdraw(&startup_frame);
  if (app.temp_folder[0]) remove_temp_folder();
  return finish();
}
