// Host stand-ins for the Win32 calls, over POSIX. Windows paths (either separator, drive
// letters, UNC) are mapped onto host folders that a test chooses; message boxes are
// answered from a script and recorded, so tests can assert every text the program shows.
// This file holds the state, the test controls and the path mapping; the stand-ins are in
// host_files.cpp, host_process.cpp, host_registry.cpp, host_texts.cpp, host_windows.cpp
// and host_cng.cpp.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host_state.h"

namespace host {

HostState& state() {
  static HostState s;
  return s;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
std::string lower_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = lower(c);
  return out;
}
bool is_sep(char c) { return c == '\\' || c == '/'; }

// A null pointer gives an empty string. A high surrogate followed by a low one is combined: D83D
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. An unpaired
// surrogate becomes U+FFFD. A terminator after a high surrogate fails the low range, so text[1] is
// never read past the end.
std::string utf8_of(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// No separator is put between base and rest, so one of them must supply it.
std::string join_host(const std::string& base, const std::string& rest) {
  std::string out = base;
  for (char c : rest) out += is_sep(c) ? '/' : c;
  return out;
}

std::recursive_mutex& host_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// A positive count is used up one per call. At zero the call fails once and the count becomes -1,
// so every later call passes. A count of 2 passes two calls, fails the third and passes the rest.
bool take_file_call(HostFileCall kind) {
  HOST_GUARD;
  int& left = state().file_calls_left[kind];
  if (left == 0) {
    left = -1;
    return false;
  }
  if (left > 0) --left;
  return true;
}

// Zero for largest_allocation means no size limit. Once the count of allocations left reaches
// zero, every later allocation is refused, unlike file calls; a negative count never runs out.
bool take_allocation(size_t bytes) {
  HostState& s = state();
  if (s.largest_allocation && bytes > s.largest_allocation) return false;
  if (s.allocations_left == 0) return false;
  if (s.allocations_left > 0) --s.allocations_left;
  ++s.allocations_made;
  return true;
}

}  // namespace host

using namespace host;

// Continuation bytes are not checked. For C3 A9: extra is 1, c = 0xC3 & 0x1F = 3, then (3 << 6) |
// 0x29 = 0xE9. Code points from 0x10000 on become a surrogate pair.
std::u16string host_wide(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t c = extra ? b & (0x3F >> extra) : b;
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += size_t(extra) + 1;
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// ---- test controls ---------------------------------------------------------------

static std::vector<void (*)()>& reset_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

void host_add_reset_hook(void (*hook)()) { reset_hooks().push_back(hook); }

// Hooks run while the old state still stands. Descriptors are closed before the state is replaced,
// because the fresh state would drop them unclosed. The exit hook is carried over.
void host_reset() {
  for (void (*hook)() : reset_hooks()) hook();
  HostState& s = state();
  for (const auto& file : s.open_files) close(file.first);
  HostExitHook hook = s.exit_hook;
  s = HostState();
  s.exit_hook = hook;
}

// A failing mkdir (the folder is already there) is ignored. The letter is stored upper-cased, as
// lookups upper-case theirs, so c: and C: name one drive.
void host_map_drive(char letter, const std::string& host_folder, UINT type,
                    const std::string& label) {
  mkdir(host_folder.c_str(), 0755);
  state().drives[upper(letter)] = Drive{host_folder, type, label};
}

void host_insert_at_next_box(char letter, const std::string& host_folder,
                             const std::string& label) {
  mkdir(host_folder.c_str(), 0755);
  state().insertions.emplace_back(upper(letter), Drive{host_folder, DRIVE_REMOVABLE, label});
}

void host_map_unc(const std::string& host_folder) { state().unc_root = host_folder; }

void host_set_box_hook(void (*hook)()) { state().box_hook = hook; }

// Characters Windows refuses in every file and folder name (the colon only after a drive
// letter): a path holding one names nothing, so no call may find, open or create it.
static bool windows_can_name(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == ':' && i == 1) continue;
    if (c < 0x20 || strchr("<>:\"|?*", c)) return false;
  }
  return true;
}

// The ANSI calls' bytes, in the host's ANSI code page (Latin-1), as UTF-8; and back, with
// '?' for what that code page cannot hold. So an ANSI and a wide call name the same file.
std::string utf8_of_ansi(const std::string& ansi) {
  std::string out;
  for (unsigned char c : ansi) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only lead bytes C2 and C3 map back: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Any other sequence
// becomes one '?', with its continuation bytes skipped by the lead's length; a lone 0x80 to 0xBF
// byte counts as a two-byte lead.
std::string host::ansi_of_utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    bool latin1 = (c == 0xC2 || c == 0xC3) && i + 1 < text.size();
    out += latin1 ? char((c & 0x03) << 6 | (text[i + 1] & 0x3F)) : '?';
    i += extra;
  }
  return out;
}

std::string host_path(const std::string& p) { return host_path_utf8(utf8_of_ansi(p)); }

// Resolution order: long-form prefixes are stripped, names Windows cannot hold are refused, then
// UNC, drive-letter and current-folder paths follow. An empty answer means no mapped place.
std::string host::host_path_utf8(const std::string& p) {
  HostState& s = state();
  // For \\?\UNC\srv\x, substr(7) leaves \srv\x, and one more backslash gives \\srv\x.
  if (p.compare(0, 8, "\\\\?\\UNC\\") == 0) return host_path_utf8("\\" + p.substr(7));
  if (p.compare(0, 4, "\\\\?\\") == 0) return host_path_utf8(p.substr(4));
  // Checked only after the prefixes are gone, so the prefix's '?' is not taken for a refused
  // character.
  if (!windows_can_name(p)) return "";
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    if (s.unc_root.empty()) return "";
    return join_host(s.unc_root + "/", p.substr(2));
  }
  // An unmapped letter gives an empty answer. C:a\b is read as C:\a\b, and a bare C: maps to the
  // drive's folder itself.
  if (p.size() >= 2 && p[1] == ':') {
    auto it = s.drives.find(upper(p[0]));
    if (it == s.drives.end()) return "";
    std::string rest = p.substr(2);
    if (!rest.empty() && !is_sep(rest[0])) {
      // Drive-relative: taken from the root here, as the program never relies on a
      // per-drive current folder.
      rest = "\\" + rest;
    }
    return join_host(it->second.folder, rest);
  }
  const std::string& cwd = s.current_directory;
  // A rooted path takes the drive of the current folder: with D:\work, \x becomes D:\x.
  if (!p.empty() && is_sep(p[0])) return host_path_utf8(cwd.substr(0, 2) + p);
  std::string base = cwd;
  if (!base.empty() && !is_sep(base.back())) base += '\\';
  return host_path_utf8(base + p);
}

void host_set_current_directory(const std::string& p) { state().current_directory = p; }
void host_set_module_path(const std::string& p) { state().module_path = p; }
void host_set_command_line(const std::string& line) { state().command_line = line; }
void host_set_env(const std::string& name, const char* value) {
  if (value)
    state().env[name] = value;
  else
    state().env.erase(name);
}
void host_set_windows_directory(const std::string& p) { state().windows_directory = p; }
void host_set_acp(UINT cp) { state().acp = cp; }
void host_set_version(DWORD v) { state().version = v; }
void host_push_answer(int answer) { state().answers.push_back(answer); }
void host_clear_answers() { state().answers.clear(); }
std::vector<RecordedBox>& host_boxes() { return state().boxes; }
int host_unscripted_boxes() { return state().unscripted; }
std::vector<RecordedDlgMessage>& host_dlg_messages() { return state().dlg_messages; }
std::vector<std::pair<int, std::string>>& host_dlg_texts() { return state().dlg_texts; }
int host_repaints() { return state().repaints; }
// Stored one step back: the next GetTickCount adds the step before answering, so it answers tick
// itself. (5000, 10) stores 4990, and unsigned wrap-around makes a tick below the step come out
// right.
void host_set_tick(DWORD tick, DWORD step) {
  state().tick = tick - step;
  state().tick_step = step;
}
DWORD host_tick() { return state().tick; }
void host_fail_alloc_after(int n) { state().allocations_left = n; }
long long host_allocations() { return state().allocations_made; }
void host_refuse_allocations_over(size_t bytes) { state().largest_allocation = bytes; }
void host_limit_writes(long long total) {
  state().write_limit = total;
  state().written_total = 0;
}
int host_open_files() { return int(state().open_files.size()); }
void host_set_exit_hook(HostExitHook hook) { state().exit_hook = hook; }
void host_set_system_directory(const std::string& p) { state().system_directory = p; }
void host_offer_dll_directories(bool offered) { state().offers_dll_directories = offered; }
std::vector<std::string>& host_loader_calls() { return state().loader_calls; }
void host_set_classes_root_value(const std::string& key, const char* value) {
  if (value)
    state().classes_root[lower_text(key)] = value;
  else
    state().classes_root.erase(lower_text(key));
}
int host_registry_queries() { return state().registry_queries; }
void host_set_shift_down(bool down) { state().shift_down = down; }
void host_set_launch_result(UINT result) { state().launch_result = result; }
std::vector<RecordedLaunch>& host_launches() { return state().launches; }
void host_set_parent_console(bool present) { state().parent_console = present; }
std::string& host_console_text() { return state().console_text; }
void host_set_last_error(DWORD error) { state().last_error = error; }
