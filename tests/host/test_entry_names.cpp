// Stored names that must not be followed: names that lead outside the destination folder,
// an empty name, and joins too long for the entry path.
#include <string.h>
#include <sys/stat.h>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

std::string unsafe_text(const std::string& name) {
  return "Unsafe file name in archive: " + name + " - unzip operation cancelled.";
}

class EntryNames : public ExtractTest {
 protected:
  // Runs an archive of "before.txt" and then `name` (a folder when it ends in '/'); the
  // run must stop at `name` with the unsafe-name text as its only new box.
  void expect_refused_after_one_file(const char* name, const char* data) {
    size_t shown = host_boxes().size();
    Archive archive;
    archive.file("before.txt", "fine");
    if (name[strlen(name) - 1] == '/')
      archive.folder(name);
    else
      archive.file(name, data);
    install(archive.finish());
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), unsafe_text(name));
  }
};

TEST_F(EntryNames, RefusesNamesThatLeadOutsideTheFolder) {
  const char* names[] = {
      "../evil.txt",       "a/../../evil.txt",  "..\\evil.txt",   "a\\..\\..\\evil.txt",
      "..",                "../",               "a/../../",       "/../evil.txt",
      "C:evil.txt",        "C:/evil.txt",       "c:\\evil.txt",   "/C:/evil.txt",
      "//srv/share/x.txt", "\\\\srv\\x.txt",    "/\\evil.txt",    "\\/evil/",
      "a/.../x.txt",       ".. /evil.txt",      "a/. ./evil.txt",
  };
  app.overwrite_all = true;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    expect_refused_after_one_file(name, "escaped");
    EXPECT_EQ(read_file(out("before.txt")), "fine");
    // Nothing but the program and what lies below out\ may exist on the drive.
    for (const std::string& item : tree(root))
      EXPECT_TRUE(item.rfind("SFX/", 0) == 0 || item.rfind("out/", 0) == 0) << item;
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"before.txt"}));
    EXPECT_FALSE(file_present(root + "/../evil.txt"));
  }
}

// Windows answers a device name in every folder, whatever its case or extension: such a
// "file" always exists, and what is written to it goes to the device.
TEST_F(EntryNames, RefusesDeviceNamesInAnyComponent) {
  const char* names[] = {
      "CON",         "prn",        "Aux",          "NUL",        "aux.txt",
      "sub/nul.txt", "sub/COM1",   "com9",         "LPT1",       "lpt9.log",
      "Nul.",        "nul..",      "prn ",         "aux .txt",   "con. .",
      "lpt1.tar.gz", "COM1/x.txt", "a\\Con\\b.txt", "con/",       "/aux/",
  };
  app.overwrite_all = true;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    expect_refused_after_one_file(name, "to the device");
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"before.txt"}));
  }
}

TEST_F(EntryNames, AcceptsNamesThatOnlyLookLikeDevices) {
  const char* names[] = {"console.txt", "nullish", "COM10",   "lpt",       "COMA.txt",
                         "xaux.txt",    "auxiliary/a.txt",    "sub/con1", "pr.n"};
  app.overwrite_all = true;
  Archive archive;
  for (const char* name : names) archive.file(name, name);
  install(archive.finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  for (const char* name : names) EXPECT_EQ(read_file(out(name)), name);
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

TEST_F(LongJoin, AcceptsAJoinThatFillsTheEntryPath) {
  folder_of(62);  // 62 + separator + 200 = 263 characters
  std::string name(200, 'n');
  install(Archive().file(name, "fits").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
}

TEST_F(LongJoin, RefusesAFileJoinOneLongerWithMessage28) {
  folder_of(63);
  std::string name(200, 'n');
  install(Archive().file(name, "too long").finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Can't create output file: " + name);
  EXPECT_FALSE(file_present(root + "/" + std::string(50, 'f')));
}

TEST_F(LongJoin, RefusesTheLongestFolderJoinWithMessage32) {
  folder_of(260);
  std::string name = std::string(199, 'd') + "/";
  install(Archive().folder(name).finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Could not create \"" + name + "\" - unzip operation cancelled.");
  EXPECT_FALSE(file_present(root + "/" + std::string(50, 'f')));
}

// A UTF-8 name is measured in the UTF-16 units that Windows counts, not in its bytes.
TEST_F(LongJoin, MeasuresUtf8JoinsInUtf16Units) {
  std::string japanese, emoji;
  for (int i = 0; i < 66; ++i) japanese += "\xE6\x97\xA5";  // U+65E5: 3 bytes, 1 unit
  japanese += "ab";                                            // 200 bytes, 68 units
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x93\x81";  // U+1F4C1: 4 bytes, 2 units
  struct Case {
    const std::string& name;
    size_t folder_length;
    bool refused;
  } cases[] = {
      {japanese, 194, false},  // 194 + 1 + 68 = 263 units, 395 bytes
      {japanese, 195, true},
      {emoji, 162, false},     // 162 + 1 + 100 = 263 units
      {emoji, 163, true},
  };
  app.overwrite_all = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_length);
    folder_of(c.folder_length);
    Local h = file_header(c.name, "data");
    h.flags = 0x800;
    install(Archive().raw(local_record(h) + "data", "x").finish());
    host_boxes().clear();
    EXPECT_EQ(run(), c.refused ? UNWIND_ERROR : 0);
    if (c.refused) {
      EXPECT_EQ(only_box(), "Can't create output file: " + c.name);
    } else {
      EXPECT_TRUE(host_boxes().empty());
    }
  }
}

TEST_F(LongJoin, RefusesTheLongestFileJoinWithMessage28) {
  folder_of(260);
  std::string name(200, 'n');
  install(Archive().file(name, "too long").finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "Can't create output file: " + name);
}

}  // namespace
