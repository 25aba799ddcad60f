// Names in UTF-8: flag bit 11, and Info-ZIP's Unicode Path extra field. The host's
// ANSI code page is Latin-1 and its file names UTF-8, so a name read in the ANSI code page
// and the same name read as UTF-8 land in different host files, as on Windows.
#include <string.h>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "ui/ui.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const uint16_t FLAG_UTF8 = 0x800;
const char BROKEN_HEADER[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char NAME_TOO_LONG[] =
    "Zip contains filenames longer than are allowed by\nWindows. Vellox Self-Extractor cannot "
    "process this\nZip file.";

std::string unsafe_text(const std::string& name) {
  return "Unsafe file name in archive: " + name + " - unzip operation cancelled.";
}

// Info-ZIP's Unicode Path field: id 0x7075, version, CRC-32 of the stored name, UTF-8 name.
std::string unicode_path(const std::string& stored, const std::string& utf8, uint8_t version = 1) {
  std::string data = std::string(1, char(version)) + le32(crc_of(stored)) + utf8;
  return le16(0x7075) + le16(uint32_t(data.size())) + data;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

// An extended-timestamp field, as zip writes before anything else.
std::string timestamp_field() { return le16(0x5455) + le16(5) + std::string("\x01\0\0\0\0", 5); }

// One entry: a file with `data`, or a folder when the name ends in '/'.
std::string entry(const std::string& name, const std::string& data, uint16_t flags = FLAG_UTF8,
                  const std::string& extra = "") {
  Local h = file_header(name, name.back() == '/' ? "" : data);
  h.flags = flags;
  h.extra = extra;
  return local_record(h) + (name.back() == '/' ? "" : data);
}

class Utf8Names : public ExtractTest {
 protected:
  // "before.txt", then `record`: the run must stop at the record with `text` as its only
  // new box, shown through the wide call when `wide` (every text but one naming an entry
  // stored in the ANSI code page), with nothing made but before.txt.
  void expect_refused(const std::string& record, const std::string& text, bool wide) {
    size_t shown = host_boxes().size();
    install(Archive().file("before.txt", "fine").raw(record, "x").finish());
    app.overwrite_all = true;
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), text);
    if (host_boxes().size() > shown) EXPECT_EQ(host_boxes().back().wide, wide);
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"before.txt"}));
    for (const std::string& item : tree(root))
      EXPECT_TRUE(item.rfind("SFX/", 0) == 0 || item.rfind("out/", 0) == 0) << item;
  }

  void clear_out() { ASSERT_EQ(run_command("rm -rf '" + out() + "'"), 0); }

  std::vector<std::string> status_texts() const {
    std::vector<std::string> texts;
    for (const auto& [id, text] : host_dlg_texts())
      if (id == ID_STATUS) texts.push_back(text);
    return texts;
  }
};

TEST_F(Utf8Names, FlaggedNamesAreMadeAndShownAsTheirCharacters) {
  Archive archive;
  archive.raw(entry("Папка/", ""), "1")
      .raw(entry("Папка/файл.txt", "cyrillic"), "2")
      .raw(entry("résumé.txt", "french"), "3")
      .raw(entry("日本語.txt", "japanese"), "4")
      .raw(entry("\xF0\x9F\x93\x81 emoji.txt", "beyond the BMP"), "5")  // U+1F4C1
      .raw(entry("plain.txt", "ascii", 0), "6");
  install(archive.finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"plain.txt", "résumé.txt", "Папка/",
                                                   "Папка/файл.txt", "日本語.txt",
                                                   "\xF0\x9F\x93\x81 emoji.txt"}));
  EXPECT_EQ(read_file(out("Папка/файл.txt")), "cyrillic");
  EXPECT_EQ(read_file(out("日本語.txt")), "japanese");
  EXPECT_EQ(read_file(out("\xF0\x9F\x93\x81 emoji.txt")), "beyond the BMP");
  EXPECT_EQ(status_texts(),
            (std::vector<std::string>{"Unzipping файл.txt", "Unzipping résumé.txt",
                                      "Unzipping 日本語.txt", "Unzipping \xF0\x9F\x93\x81 emoji.txt",
                                      "Unzipping plain.txt"}));
}

// Without the flag a name is bytes in the ANSI code page, however UTF-8-like they look.
TEST_F(Utf8Names, UnflaggedNamesKeepTheirAnsiReading) {
  install(Archive()
              .raw(entry("résumé.txt", "utf-8 bytes", 0), "1")
              .raw(entry("caf\xE9.txt", "latin-1 byte", 0), "2")
              .finish());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"café.txt", "rÃ©sumÃ©.txt"}));
  EXPECT_EQ(read_file(out("rÃ©sumÃ©.txt")), "utf-8 bytes");
}

TEST_F(Utf8Names, TheOverwriteQuestionNamesTheFileAsStored) {
  struct Case {
    const char* stored;
    uint16_t flags;
    const char* host_name;
    const char* question;  // as recorded: UTF-8 from the wide call
    bool wide;
  } cases[] = {
      {"日本語.txt", FLAG_UTF8, "日本語.txt",
       "File C:\\out\\日本語.txt already exists.  Overwrite file?", true},
      // Stored in the ANSI code page, shown in UTF-8 as every path is.
      {"caf\xE9.txt", 0, "café.txt", "File C:\\out\\café.txt already exists.  Overwrite file?",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_name);
    clear_out();
    ASSERT_EQ(run_command("mkdir -p '" + out() + "' && printf old > '" + out(c.host_name) + "'"), 0);
    install(Archive().raw(entry(c.stored, "new", c.flags), "x").finish());
    host_boxes().clear();
    host_push_answer(IDNO);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(host_boxes().size(), 1u);
    EXPECT_EQ(host_boxes()[0].text, c.question);
    EXPECT_EQ(host_boxes()[0].wide, c.wide);
    EXPECT_EQ(read_file(out(c.host_name)), "old");
  }
}

TEST_F(Utf8Names, AUnicodePathFieldNamesTheEntryWhileItMatchesTheStoredName) {
  const std::string stored = "r\x82sum\x82.txt";  // what an OEM-only tool stores
  struct Case {
    const char* what;
    uint16_t flags;
    std::string extra;
    const char* host_name;
  } cases[] = {
      {"matching field", 0, unicode_path(stored, "résumé.txt"), "résumé.txt"},
      {"behind another field", 0, timestamp_field() + unicode_path(stored, "résumé.txt"),
       "résumé.txt"},
      {"stale: the entry was renamed", 0, unicode_path("other.txt", "résumé.txt"), "r\xC2\x82sum\xC2\x82.txt"},
      {"unknown version", 0, unicode_path(stored, "résumé.txt", 2), "r\xC2\x82sum\xC2\x82.txt"},
      {"flagged UTF-8 name wins", FLAG_UTF8, unicode_path(stored, "other.txt"), nullptr},
      {"field cut by the extra length", 0, unicode_path(stored, "résumé.txt").substr(0, 12),
       "r\xC2\x82sum\xC2\x82.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_out();
    std::string name = c.flags ? "flagged ü.txt" : stored;
    install(Archive().raw(entry(name, "content", c.flags, c.extra), "x").finish());
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty());
    std::string host_name = c.host_name ? c.host_name : name;
    EXPECT_EQ(tree(out()), (std::vector<std::string>{host_name}));
    EXPECT_EQ(read_file(out(host_name)), "content");
  }
}

TEST_F(Utf8Names, RefusesNamesThatAreNotUtf8AsBrokenHeaders) {
  const char* names[] = {
      "\xC0\xAF" "evil.txt",    // overlong '/'
      "..\xC0\xAF" "evil.txt",  // overlong '/' after ".."
      "\xC0\xAE\xC0\xAE/x",     // overlong dots
      "a\xC0\x80" "b",          // overlong NUL
      "\xED\xA0\x80.txt",       // a surrogate
      "\xF4\x90\x80\x80.txt",   // past U+10FFFF
      "ab\xE6\x97",             // cut short at the end
      "\xE6\x97" "ab",          // cut short before ASCII
      "\x80" "abc",             // a lone continuation byte
      "\xF8\x88\x80\x80\x80",   // a five-byte form
      "caf\xE9.txt",            // Latin-1 flagged as UTF-8
  };
  for (const char* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    clear_out();
    expect_refused(entry(name, "x"), BROKEN_HEADER, true);
  }
}

TEST_F(Utf8Names, RefusesBrokenOrOverlongUnicodePathNames) {
  struct Case {
    const char* what;
    std::string name;
    const char* text;
  } cases[] = {
      {"not UTF-8", "\xC0\xAF" "evil.txt", BROKEN_HEADER},
      {"a NUL inside", std::string("a\0b.txt", 7), BROKEN_HEADER},
      {"empty", "", BROKEN_HEADER},
      {"over 200 bytes", repeated("日", 67), NAME_TOO_LONG},  // 201 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_out();
    expect_refused(entry("stored.txt", "x", 0, unicode_path("stored.txt", c.name)), c.text, true);
  }
}

TEST_F(Utf8Names, RefusesUnsafeNamesSpelledInUtf8) {
  const char* names[] = {
      "../évasion.txt",  "dossier/../../évasion.txt", "..\\évasion.txt",  ".. /évasion.txt",
      "C:évasion.txt",   "é:évasion.txt",             "/日:x.txt",         "//serveur/partage/é.txt",
      "CON.é",           "Nul/é.txt",                 "COM\xC2\xB9",      "lpt\xC2\xB3.txt",
      "com\xC2\xB2.log", "a/LPT\xC2\xB9/b.txt",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    clear_out();
    expect_refused(entry(name, "escaped"), unsafe_text(name), true);
  }
  // Through a Unicode Path field the text names the converted name.
  clear_out();
  expect_refused(entry("evasion.txt", "escaped", 0, unicode_path("evasion.txt", "../évasion.txt")),
                 unsafe_text("../évasion.txt"), true);
}

TEST_F(Utf8Names, AcceptsNamesThatOnlyLookLikePortsInUtf8) {
  // A superscript 4 is no port digit; a superscript after a longer stem makes no port name.
  const char* names[] = {"COM\xE2\x81\xB4.txt", "COM\xC2\xB9" "0.txt", "CONé.txt", "xLPT\xC2\xB9"};
  Archive archive;
  for (const char* name : names) archive.raw(entry(name, name), name);
  install(archive.finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  for (const char* name : names) EXPECT_EQ(read_file(out(name)), name);
}

// The destination folder is typed in the ANSI code page; a UTF-8 name is joined to it
// converted, so both kinds of names land in the same folder.
// The folder is UTF-8 like every path; a name stored in the ANSI code page is converted
// before it joins it.
TEST_F(Utf8Names, JoinsNamesOfEitherKindToTheUtf8Destination) {
  strcpy(app.unzip_folder, "C:\\dépôt");
  install(Archive()
              .raw(entry("日本.txt", "utf-8"), "1")
              .raw(entry("plain.txt", "ansi", 0), "2")
              .finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(tree(root + "/dépôt"), (std::vector<std::string>{"plain.txt", "日本.txt"}));
}

// The same bytes are one folder read in the ANSI code page and another read as UTF-8: a
// folder made for the one is not the other's.
TEST_F(Utf8Names, KeepsFoldersOfTheTwoReadingsApart) {
  install(Archive()
              .raw(entry("\xC3\xA9/a.txt", "ansi", 0), "1")
              .raw(entry("\xC3\xA9/b.txt", "utf-8"), "2")
              .finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(tree(out()),
            (std::vector<std::string>{"Ã©/", "Ã©/a.txt", "é/", "é/b.txt"}));
}

}  // namespace
