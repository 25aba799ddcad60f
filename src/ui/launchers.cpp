// Help, About and Run Vellox. Run Vellox hands the self-extractor to the archiver whose
// open command is registered under HKEY_CLASSES_ROOT; holding Shift skips the lookup and
// shows what the archiver is. Of the stored command only the program is used: its own
// arguments (such as a "%1" placeholder) are dropped and the quoted self_path takes
// their place.
#include "ui/launchers.h"
#include "base/bytes.h"

#include "extract/paths.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "base/utf8.h"

const char ARCHIVER_OPEN_COMMAND_KEY[] = "vellox\\shell\\open\\command";

void show_help() {
  char text[HELP_TEXT_SIZE];
  wsprintfA(text, message_text(MSG_HELP), file_name_part(app.self_path));
  show_message_box(app.main_window, text, MB_OK, TEXT_UTF8);
}

char about_text[INFO_TEXT_SIZE];

void show_about() {
  if (about_text[0])
    show_message_box(app.main_window, about_text, MB_OK, builder_text_code());
  else
    show_message_box(app.main_window, message_text(MSG_ABOUT), MB_OK, TEXT_UTF8);
}

// A program path in quotes may hold spaces, so it runs to its closing quote; cut at its
// first space it would start whatever program sits at the part before that space.
static uint32_t program_length(const char* open_command) {
  uint32_t n = 0;
  if (open_command[0] == '"') {
    for (n = 1; open_command[n] && open_command[n] != '"'; ++n) {
    }
    return open_command[n] ? n + 1 : n;
  }
  while (open_command[n] && open_command[n] != ' ') ++n;
  return n;
}

void build_archiver_command(char* command, const char* open_command, const char* self_path,
                            bool zip_volumes) {
  uint32_t n = program_length(open_command);
  byte_copy(command, open_command, n);
  wsprintfA(command + n, " \"%s\"", self_path);
  uint32_t end = text_length(command) - 1;  // the closing quote
  // A spanned set named .ZIP: its first volume, not this program, is what the archiver
  // opens.
  if (zip_volumes && text_length(self_path) >= 3) byte_copy(command + end - 3, "zip", 3);
}

UINT run_command(const char* command_line, const char* arguments) {
  // Run Vellox passes no arguments: then no copy is needed.
  if (!arguments[0]) return WinExec(command_line, SW_SHOWNORMAL);
  char line[ARCHIVER_COMMAND_SIZE];
  uint32_t n = text_length(command_line);
  uint32_t extra = text_length(arguments) + 1;
  if (n + 1 + extra > sizeof line) return 0;
  byte_copy(line, command_line, n);
  line[n] = ' ';
  byte_copy(line + n + 1, arguments, extra);
  return WinExec(line, SW_SHOWNORMAL);
}

// `value` holds OPEN_COMMAND_SIZE + 1 bytes: a stored text without its terminator gets one.
static bool read_open_command(char* value) {
  LONG size = OPEN_COMMAND_SIZE;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, ARCHIVER_OPEN_COMMAND_KEY, value, &size) != ERROR_SUCCESS)
    return false;
  value[size > 0 && size <= OPEN_COMMAND_SIZE ? size : 0] = '\0';
  return true;
}

bool run_archiver() {
  char value[OPEN_COMMAND_SIZE + 1];
  if (GetKeyState(VK_SHIFT) >= 0 && read_open_command(value)) {
    char command[ARCHIVER_COMMAND_SIZE];
    bool zip_volumes = (config_block.flags & (CF_SPANNED | CF_VOLUMES_EXE | CF_SPLIT)) == CF_SPANNED;
    // WinExec takes the ANSI code page: the path as it reads there (a character the code
    // page lacks becomes '?').
    WCHAR wide[PATH_CAPACITY];
    char self_path[PATH_CAPACITY];
    utf8_to_wide(app.self_path, wide, PATH_CAPACITY);
    if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, self_path, PATH_CAPACITY, nullptr, nullptr))
      self_path[0] = '\0';
    build_archiver_command(command, value, self_path, zip_volumes);
    UINT result = run_command(command, "");
    if (result > LAUNCH_FAILED_LIMIT) return true;
    if (result == 0) return false;  // out of memory or resources: nothing to add
    // 1 to 31: the program is missing or cannot run, which is what message 27 says.
  }
  show_message_box(app.main_window, message_text(MSG_ARCHIVER_MISSING), MB_OK, TEXT_UTF8);
  return false;
}
