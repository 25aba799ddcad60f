// The command line: how each line reads, and what a wrong one ends with.
#include <string>

#include "sfx_fixture.h"
#include "startup/command_line.h"
#include "startup/startup.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

namespace {

// Copies each char of s as one byte, so a UTF-8 string keeps its bytes unchanged.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Encodes each UTF-16 unit on its own as one, two or three UTF-8 bytes. For example 0xE9 becomes
// 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9. A null span prints as "-" so an absent word can be told
// from an empty one.
std::string utf8_of_span(WordSpan w) {
  if (!w.text) return "-";
  std::string out;
  for (uint32_t i = 0; i < w.length; ++i) {
    char16_t c = w.text[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Indexed directly by CommandLine::error, so the order must follow the parser's error numbering,
// with index 0 meaning no error.
const char* const ERROR_NAMES[] = {"ok", "unknown", "twice", "modes", "second folder",
                                   "empty", "quotes", "too long", "silent only"};
// Indexed directly by CommandLine::mode, so the order must follow the parser's mode numbering.
const char* const MODE_NAMES[] = {"built", "auto", "noauto", "silent"};

// The parse record in one line: what a row of the table expects.
std::string describe(const CommandLine& c) {
  // An error hides every other field, so an error row in the table only names the error and the
  // offending word.
  if (c.error) return std::string(ERROR_NAMES[c.error]) + " [" + utf8_of_span(c.bad_word) + "]";
  std::string out = MODE_NAMES[c.mode];
  if (c.folder.text) out += " folder=" + utf8_of_span(c.folder);
  if (c.password.text) out += " password=" + utf8_of_span(c.password);
  if (c.log.text) out += " log=" + utf8_of_span(c.log);
  if (c.overwrite) out += " overwrite";
  if (c.info) out += " info";
  if (c.help) out += " help";
  if (c.test) out += " test";
  // run_arguments is a NUL-terminated wide string rather than a span, so its length is measured
  // here to build one.
  if (c.run_arguments) out += " run=" + utf8_of_span({c.run_arguments, uint32_t(
      std::char_traits<char16_t>::length(c.run_arguments))});
  return out;
}

// The wide copy lives until describe() returns, so the spans in c are read while the text they
// point into still exists.
std::string parsed(const std::string& tail, uint32_t flags = 0) {
  std::u16string wide = host_wide(tail);
  CommandLine c;
  parse_command_line(wide.c_str(), flags, &c);
  return describe(c);
}

// Each row gives the text after the program name, the flags built into the stub, and the one-line
// record that describe() must produce. Most rows pass 0 for the flags. Rows with CF_SILENT show a
// built-in silent stub taking /log: without /silent. Rows with CF_RUN show "--" being accepted.
// Error rows expect the error name plus the first word that broke the line, which is not always
// the last word.
TEST(CommandLine, EachLineReadsStrictly) {
  struct Case {
    const char* tail;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      // The accepted forms, in any order.
      {"", 0, "built"},
      {" /auto", 0, "auto"},
      {"-AUTO", 0, "auto"},
      {" /auto Z:\\deploy\\sys-info", 0, "auto folder=Z:\\deploy\\sys-info"},
      {" -auto \"C:\\Out Dir\"", 0, "auto folder=C:\\Out Dir"},
      {" /noauto", 0, "noauto"},
      {" -info", 0, "built info"},
      {" C:\\x -info /auto", 0, "auto folder=C:\\x info"},
      {" /silent C:\\x /overwrite", 0, "silent folder=C:\\x overwrite"},
      {"\tC:\\x\t/SILENT /LOG:c.log", 0, "silent folder=C:\\x log=c.log"},
      {" /silent /password:\"two words\" /log:\"C:\\My Logs\\s.log\"", 0,
       "silent password=two words log=C:\\My Logs\\s.log"},
      {" /silent /password:S3cret-p\xC3\xA4sSw\xC3\xB6rd", 0,
       "silent password=S3cret-p\xC3\xA4sSw\xC3\xB6rd"},
      {" /log:C:\\l.txt C:\\x", CF_SILENT, "built folder=C:\\x log=C:\\l.txt"},
      {" /silent /tmp/x/fwd", 0, "silent folder=/tmp/x/fwd"},
      {" /silent ./rel", 0, "silent folder=./rel"},
      {" -x\\y", 0, "built folder=-x\\y"},
      {" /?", 0, "built help"},
      {" /silent /test /log:t.log", 0, "silent log=t.log test"},
      {" /TEST /auto C:\\x", 0, "auto folder=C:\\x test"},
      {" /HELP", 0, "built help"},
      {" /silent -- /bogus x", CF_RUN, "silent run=/bogus x"},
      {" --", CF_RUN, "built"},
      // Each wrong line names the first wrong word.
      {" /silent /bogus", 0, "unknown [/bogus]"},
      {" /bogus /silent", 0, "unknown [/bogus]"},
      {" /s", 0, "unknown [/s]"},
      {" /Silent", 0, "unknown [/Silent]"},
      {" //silent", 0, "unknown [//silent]"},
      {" /silentC:\\x", 0, "unknown [/silentC:\\x]"},
      {" /auto/x", 0, "unknown [/auto/x]"},
      {" /overwritten", 0, "unknown [/overwritten]"},
      {" /Test", 0, "unknown [/Test]"},
      {" /testing", 0, "unknown [/testing]"},
      {" /test -TEST", 0, "twice [-TEST]"},
      {" /log C:\\x", CF_SILENT, "unknown [/log]"},
      {" /auto:x", 0, "unknown [/auto:x]"},
      {" /tmp", 0, "unknown [/tmp]"},
      {" /", 0, "unknown [/]"},
      {" -- x", 0, "unknown [--]"},
      {" /silent /silent", 0, "twice [/silent]"},
      {" /? /help", 0, "twice [/help]"},
      {" /overwrite /OVERWRITE", 0, "twice [/OVERWRITE]"},
      {" /silent /auto", 0, "modes [/auto]"},
      {" /silent C:\\x C:\\y", 0, "second folder [C:\\y]"},
      {" /auto C:\\Out Dir", 0, "second folder [Dir]"},
      {" /silent /log:", 0, "empty [/log:]"},
      {" /silent /password:\"\"", 0, "empty [/password:\"\"]"},
      {" /silent \"   \"", 0, "empty [\"]"},
      {" /silent \"C:\\x", 0, "quotes [\"C:\\x]"},
      {" /silent \"C:\\x\"/overwrite", 0, "quotes [\"C:\\x\"/overwrite]"},
      {" /silent C:\\a\"b\"", 0, "quotes [C:\\a\"b\"]"},
      {" /silent /log:\"a\"\"b\"", 0, "quotes [/log:\"a\"\"b\"]"},
      {" /password:pw", 0, "silent only [/password:pw]"},
      {" /auto /log:x.log", CF_SILENT, "silent only [/log:x.log]"},
  };
  // Streaming the tail makes a failing row say which line it was.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.tail, c.flags), c.expected) << c.tail;
}

TEST(CommandLine, LengthsHaveTheirLimits) {
  // "C:\\" plus 257 characters makes 260, which is accepted; adding one more character makes 261
  // and must fail with the whole word named.
  std::string folder = "C:\\" + std::string(257, 'd');  // 260 characters
  EXPECT_EQ(parsed(" " + folder), "built folder=" + folder);
  EXPECT_EQ(parsed(" " + folder + "d"), "too long [" + folder + "d]");
  // A password of exactly PASSWORD_VALUE_LIMIT characters passes and one more fails. Only the
  // error's prefix is compared because the named word is that whole long switch.
  std::string password(PASSWORD_VALUE_LIMIT, 'p');
  EXPECT_EQ(parsed(" /silent /password:" + password), "silent password=" + password);
  EXPECT_EQ(parsed(" /silent /password:" + password + "p").substr(0, 10), "too long [");
  // A line over what Windows passes names the word that crosses the limit.
  std::string line = " /silent " + std::string(COMMAND_LINE_LIMIT - 20, ' ') + "C:\\x /overwrite";
  // The line is 9 characters, then COMMAND_LINE_LIMIT - 20 spaces, then "C:\\x" and a space. C:\\x
  // ends at LIMIT - 7 and /overwrite ends at LIMIT + 4, so /overwrite is the word that crosses.
  EXPECT_EQ(parsed(line), "too long [/overwrite]");
}

// Runs the whole program entry on a command-line tail, with the stub built and installed by the
// test.
class WrongCommandLine : public StartupTest {
 protected:
  int run(const std::string& tail) {
    // The tail is kept in a member so the pointer handed to sfx_main stays valid for the whole
    // call.
    tail_copy = host_wide(tail);
    return sfx_main(GetModuleHandleA(nullptr), nullptr, tail_copy.c_str(), 0);
  }
  std::u16string tail_copy;
};

// A global, because the dialog hook is a lambda without captures and can only reach state outside
// itself.
int dialogs_run;

// Every wrong line ends with 10 before anything is read or written: in a box, or in
// silent mode on the console and in the log (there also the switch list).
TEST_F(WrongCommandLine, EndsWithTenNamingTheWordAndWritesNothing) {
  struct Case {
    const char* tail;
    uint32_t flags;
    bool silent;
    const char* word;
  } cases[] = {
      {" /silent /bogus", 0, true, "/bogus"},
      {" /bogus /silent /log:C:\\run.log", 0, true, "/bogus"},
      {" /bogus", CF_SILENT, true, "/bogus"},
      {" /auto /bogus", 0, false, "/bogus"},
      {" /bogus", 0, false, "/bogus"},
      {" /s", CF_AUTO, false, "/s"},
      {" /silent C:\\x /overwrite C:\\y", 0, true, "C:\\y"},
      {" /silent /password:", 0, true, "/password:"},
      {" /silent \xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xE6\x97\xA5", 0, true, "\xE6\x97\xA5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // Each row gets a fresh fixture so boxes, console text, files and process state from the
    // previous row cannot leak into it.
    TearDown();
    SetUp();
    FakeSfxPlan plan;
    // Built-in flags are added to the plan's own flags, so CF_SILENT or CF_AUTO can turn a plain
    // "/bogus" line silent or automatic.
    plan.flags |= c.flags;
    // The stub's built-in folder. The checks below expect root + "/out" never to be created.
    plan.texts[0] = "C:\\out";
    plan.archive = bytes_of(zipfx::Archive().file("a.txt", "alpha").finish());
    install(build_fake_sfx(plan));
    dialogs_run = 0;
    // Counting dialogs proves the main dialog is never reached on a wrong line.
    host_set_dialog_hook([](void*) { ++dialogs_run; });
    EXPECT_EQ(run(c.tail), EXIT_COMMAND_LINE);
    EXPECT_EQ(dialogs_run, 0);
    std::string expected_line = std::string("Wrong command line: ");
    std::string shown;
    // Silent mode reports on the console only, while every other mode shows exactly one error box
    // and prints nothing.
    if (c.silent) {
      EXPECT_TRUE(host_boxes().empty());
      shown = host_console_text();
    } else {
      ASSERT_EQ(host_boxes().size(), 1u);
      EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));
      shown = host_boxes()[0].text;
      EXPECT_EQ(host_console_text(), "");
    }
    EXPECT_EQ(shown.find("Wrong command line: "), 0u) << shown;
    // The offending word ends its line and is followed by a blank line before the switch list.
    EXPECT_NE(shown.find(std::string(": ") + c.word + "\n\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/silent [FOLDER]"), std::string::npos) << shown;
    // Nothing written: neither the destination nor a folder named after a word.
    EXPECT_FALSE(zipfx::file_present(root + "/out"));
    EXPECT_FALSE(zipfx::file_present(root + "/bogus"));
    // Only the row with /log: writes a log, and its word is /bogus, so the log line below can name
    // /bogus directly.
    if (std::string(c.tail).find("/log:") != std::string::npos) {
      std::string log = zipfx::read_file(root + "/run.log");
      EXPECT_NE(log.find(" Wrong command line: unknown switch: /bogus\r\n"), std::string::npos);
      EXPECT_NE(log.find(" end: exit code 10\r\n"), std::string::npos) << log;
    }
  }
}

TEST_F(WrongCommandLine, HelpShowsTheSwitchesAndEndsWithZero) {
  // An empty plan installs a stub with default settings. Help exits with EXIT_OK rather than the
  // wrong-line code.
  install(build_fake_sfx({}));
  EXPECT_EQ(run(" /?"), EXIT_OK);
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text.find("Switches, each at most once"), 0u);
  // The fixture is reset so the silent run below starts with no boxes and an empty console.
  TearDown();
  SetUp();
  install(build_fake_sfx({}));
  // With /silent, the same help text goes to the console and no box appears.
  EXPECT_EQ(run(" /silent /help"), EXIT_OK);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(host_console_text().find("Switches, each at most once"), 0u);
}

}  // namespace
