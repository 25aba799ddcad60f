// Stored names that must not be followed: names that lead outside the destination folder,
// to a stream or to a device, an empty name, and joins too long for the entry path.
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "base/utf8.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

std::string unsafe_text(const std::string& name) {
  return "Unsafe file name in archive: " + name + " - unzip operation cancelled.";
}

// The names of tests/data/entry_names.txt with their verdicts ("unsafe" or "safe"); the
// builder's tests read the same table, so whatever the stub refuses the builder refuses too.
struct NameRow {
  std::string verdict, name;
};

std::vector<NameRow> name_table() {
  std::ifstream in(TEST_DATA_DIR "/entry_names.txt");
  EXPECT_TRUE(in) << "tests/data/entry_names.txt";
  std::vector<NameRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string name;
    for (size_t i = space + 1; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\x") == 0 && i + 4 <= line.size() && isxdigit(line[i + 2]) &&
          isxdigit(line[i + 3])) {
        name += char(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        name += line[i];
      }
    }
    rows.push_back({line.substr(0, space), name});
  }
  EXPECT_GT(rows.size(), 0u);
  return rows;
}

// Both readings a name may get: as stored (the ANSI code page) and, where its bytes are
// UTF-8, flagged as UTF-8.
std::vector<bool> readings(const std::string& name) {
  if (utf8_is_valid(name.data(), uint32_t(name.size()))) return {false, true};
  return {false};
}

// The host file name of `name` read in code page 1252, the host stand-in's ANSI code page
// (the names here use no byte where 1252 and Latin-1 differ).
std::string host_name(const std::string& name, bool utf8) {
  return utf8 ? name : utf8_of_ansi(name);
}

class EntryNames : public ExtractTest {
 protected:
  // Runs an archive of "before.txt" and then `name` (a folder when it ends in '/').
  void install_after_one_file(const std::string& name, bool utf8) {
    std::string data = name.back() == '/' ? "" : "meant for elsewhere";
    Local h = file_header(name, data);
    if (utf8) h.flags = 0x800;
    install(Archive().file("before.txt", "fine").raw(local_record(h) + data, name).finish());
  }
};

// A name that leads outside the folder, to a stream or to a device ends the run with the
// unsafe-name text as the only box, with nothing of it written anywhere: Windows answers a
// device name in every folder, so such a "file" always exists and feeds the device.
TEST_F(EntryNames, RefusesUnsafeNamesInEveryReadingBeforeWritingAnything) {
  app.overwrite_all = true;
  for (const NameRow& row : name_table()) {
    if (row.verdict != "unsafe") continue;
    for (bool utf8 : readings(row.name)) {
      SCOPED_TRACE(row.name + (utf8 ? " (UTF-8)" : " (ANSI)"));
      size_t shown = host_boxes().size();
      install_after_one_file(row.name, utf8);
      EXPECT_EQ(run(), UNWIND_ERROR);
      // Shown in UTF-8, a name stored in the ANSI code page as that code page reads it.
      EXPECT_EQ(only_box(shown), unsafe_text(host_name(row.name, utf8)));
      EXPECT_EQ(read_file(out("before.txt")), "fine");
      // Nothing but the program and what lies below out\ may exist on the drive.
      for (const std::string& item : tree(root))
        EXPECT_TRUE(item.rfind("SFX/", 0) == 0 || item.rfind("out/", 0) == 0) << item;
      EXPECT_EQ(tree(out()), (std::vector<std::string>{"before.txt"}));
    }
  }
}

// A name of separators alone reads as a folder entry: holding data, it would drop that
// data unseen and report success, so it is refused; without data it names the folder.
TEST_F(EntryNames, RefusesANameOfSeparatorsAloneThatHoldsData) {
  app.overwrite_all = true;
  for (std::string name : {"\\", "/", "\\/"}) {
    SCOPED_TRACE(name);
    size_t shown = host_boxes().size();
    Local h = file_header(name, "12345");
    install(Archive().file("before.txt", "fine").raw(local_record(h) + "12345", name).finish());
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), unsafe_text(name));
  }
  host_boxes().clear();
  install(Archive().raw(local_record(file_header("/", "")), "/").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
}

// An entry whose file cannot be made leaves none of the folders made for it, while the
// folders of the entries before stay. (Windows makes the folder "a ." as "a" and then
// cannot make the file "a .\b"; the host's stand-in for Windows cannot name a '?'.)
TEST_F(EntryNames, AFileThatCannotBeMadeLeavesNoFolderMadeForIt) {
  install(Archive().file("kept/before.txt", "fine").file("kept/new/deeper/why?.txt", "x").finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(exit_code, EXIT_ENTRY_FAILED);
  EXPECT_EQ(only_box(), "Can't create output file: C:\\out\\kept\\new\\deeper\\why?.txt");
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"kept/", "kept/before.txt"}));
}

TEST_F(EntryNames, UnpacksNamesThatOnlyLookUnsafe) {
  app.overwrite_all = true;
  for (const NameRow& row : name_table()) {
    if (row.verdict != "safe") continue;
    for (bool utf8 : readings(row.name)) {
      SCOPED_TRACE(row.name + (utf8 ? " (UTF-8)" : " (ANSI)"));
      host_boxes().clear();
      Local h = file_header(row.name, row.name);
      if (utf8) h.flags = 0x800;
      install(Archive().raw(local_record(h) + row.name, row.name).finish());
      EXPECT_EQ(run(), 0);
      EXPECT_TRUE(host_boxes().empty());
      EXPECT_TRUE(file_present(out(host_name(row.name, utf8))));
    }
  }
}

TEST_F(EntryNames, RefusesAnEmptyNameOrANameWithANulAsABrokenHeader) {
  // "a/b" NUL "/": the last byte says folder, the text says a relative file path.
  for (std::string name : {std::string(), std::string("a/b\0/", 5), std::string("\0x", 2)}) {
    SCOPED_TRACE(name.size());
    size_t shown = host_boxes().size();
    Local h;
    h.name = name;
    install(Archive().raw(local_record(h), "x").finish());
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), "Invalid ZIP header.  Possible cause: file transfer error.");
    EXPECT_EQ(tree(root), (std::vector<std::string>{"SFX/", "SFX/SETUP.EXE"}));
  }
}

class LongJoin : public ExtractTest {
 protected:
  // unzip_folder C:\ffff...\fff... of `length` characters (components of 50).
  void folder_of(size_t length) {
    std::string folder = "C:";
    while (folder.size() < length) {
      size_t room = length - folder.size() - 1;
      folder += "\\" + std::string(room < 50 ? room : 50, 'f');
    }
    ASSERT_EQ(folder.size(), length);
    strcpy(app.unzip_folder, folder.c_str());
  }
};

// Paths past MAX_PATH go to the wide calls in the long form (\\?\C:\...): the longest
// folder and the longest stored name, in any script, unpack whole. Such a join is
// measured in UTF-16 units, and the folder's and the name's limits keep it far below the
// wide form's buffer, so no join that passes the name rules is refused for its length.
TEST_F(LongJoin, UnpacksJoinsPastMaxPathInAnyScript) {
  std::string japanese, emoji;
  for (int i = 0; i < 66; ++i) japanese += "\xE6\x97\xA5";  // U+65E5: 3 bytes, 1 unit
  japanese += "ab";                                            // 200 bytes, 68 units
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x93\x81";  // U+1F4C1: 4 bytes, 2 units
  struct Case {
    std::string name;
    bool utf8;
  } cases[] = {
      {std::string(200, 'n'), false},                          // 260 + 1 + 200 characters
      {std::string(99, 'd') + "/" + std::string(100, 'n'), false},  // through a folder
      {japanese, true},
      {emoji, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_boxes().clear();
    folder_of(260);
    Local h = file_header(c.name, "data");
    if (c.utf8) h.flags = 0x800;
    install(Archive().raw(local_record(h) + "data", "x").finish());
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty());
    std::string path = root + std::string(app.unzip_folder + 2) + "/" + c.name;
    for (size_t i = root.size(); i < path.size(); ++i)
      if (path[i] == '\\') path[i] = '/';
    EXPECT_EQ(read_file(path), "data");
  }
}

// A question that names such a path can pass wsprintfA's 1,024 bytes (a folder in
// Japanese, a name stored in the ANSI code page that takes twice its bytes in UTF-8): it
// shows up to the character that was cut, never empty.
TEST_F(LongJoin, ABoxNamingALongPathShowsWhatFits) {
  std::string folder = "C:";
  for (int part = 0; part < 5; ++part) {
    folder += "\\";
    for (int i = 0; i < 50; ++i) folder += "\xE6\x97\xA5";  // U+65E5
  }
  const std::string stored = std::string(99, '\xE9') + "/" + std::string(100, '\xE9');
  std::string name_utf8;  // each é in UTF-8, '/' as '\\'
  for (char c : stored) name_utf8 += c == '/' ? std::string("\\") : std::string("\xC3\xA9");
  strcpy(app.unzip_folder, folder.c_str());
  std::string host_file = root + folder.substr(2) + "\\" + name_utf8;
  for (size_t i = root.size(); i < host_file.size(); ++i)
    if (host_file[i] == '\\') host_file[i] = '/';
  ASSERT_EQ(run_command("mkdir -p \"$(dirname '" + host_file + "')\" && printf old > '" +
                        host_file + "'"), 0);
  install(Archive().file(stored, "new").finish());
  host_push_answer(IDNO);
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(host_boxes().size(), 1u);
  const std::string full =
      "File " + folder + "\\" + name_utf8 + " already exists.  Overwrite file?";
  const std::string& shown = host_boxes()[0].text;
  EXPECT_GT(full.size(), 1024u);
  EXPECT_GT(shown.size(), 900u);
  EXPECT_EQ(full.compare(0, shown.size(), shown), 0) << "a whole prefix of the question";
}

TEST_F(LongJoin, CreatesTheLongestFolderEntry) {
  folder_of(260);
  std::string name = std::string(199, 'd') + "/";
  install(Archive().folder(name).finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
}

}  // namespace
