// Archives made by the usual tools, extracted byte for byte: Info-ZIP zip (stored,
// deflated, encrypted) and Python's zipfile. The tools run as black boxes into a temp folder.
#include <string.h>
#include <sys/stat.h>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

// Builds a source tree under root/src, has an outside tool pack it into root/archive.zip, and
// compares the extracted tree with the source.
class ToolArchives : public ExtractTest {
 protected:
  // Four files, one of them empty, plus an empty folder; that is why four files are counted.
  void SetUp() override {
    ExtractTest::SetUp();
    source = root + "/src";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/sub").c_str(), 0755);
    mkdir((source + "/sub/deeper").c_str(), 0755);
    mkdir((source + "/empty").c_str(), 0755);
    put("readme.txt", "plain text\r\nsecond line\r\n");
    put("empty.bin", "");
    std::string big;
    // The bytes come from index arithmetic, so big.bin has the same content in every run.
    for (int i = 0; i < 300000; ++i) big += char((i * 31) ^ (i >> 7));
    put("sub/big.bin", big);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    put("sub/deeper/text.txt", text);
  }
  void put(const std::string& rel, const std::string& data) {
    FILE* f = fopen((source + "/" + rel).c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  // Runs a tool that writes root/archive.zip and installs that archive.
  void make(const std::string& command) {
    ASSERT_EQ(run_command(command), 0) << command;
    install(read_file(root + "/archive.zip"));
  }
  // Compares the folder and file lists first, then each file's bytes.
  void expect_same_tree() {
    EXPECT_EQ(tree(out()), tree(source));
    for (const std::string& item : tree(source))
      if (item.back() != '/')
        EXPECT_EQ(read_file(out(item)), read_file(source + "/" + item)) << item;
  }
  std::string zip(const std::string& options) {
    // -r recurses, -q is quiet and -X leaves out extra file attributes; packing "." from inside
    // source makes the names relative to it.
    return "cd '" + source + "' && zip -q -r -X " + options + " '" + root + "/archive.zip' .";
  }
  std::string source;
};

TEST_F(ToolArchives, InfoZipDeflatedAndStored) {
  for (const char* level : {"-9", "-0"}) {
    SCOPED_TRACE(level);
    // zip adds to an existing archive, and old output would hide a missing file, so both are
    // removed before each level.
    unlink((root + "/archive.zip").c_str());
    system(("rm -rf '" + out() + "'").c_str());
    make(zip(level));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty());
    expect_same_tree();
    EXPECT_EQ(ext.files_extracted, 4u);
    // The count piles up across runs, so it is reset for the next level.
    ext.files_extracted = 0;
  }
}

TEST_F(ToolArchives, InfoZipEncryptedWithTheRightPassword) {
  // -e encrypts and -P gives the password on the command line.
  make(zip("-e -P 'open sesame'"));
  set_password("open sesame");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  expect_same_tree();
}

TEST_F(ToolArchives, InfoZipEncryptedWithAWrongOrNoPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"sesame", "Incorrect password specified"},
      {nullptr, "No password specified"},
  };
  make(zip("-e -P 'open sesame'"));
  for (const auto& c : cases) {
    size_t shown = host_boxes().size();
    // nullptr means no password is set at all.
    set_password(c.first);
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), c.second);
    EXPECT_EQ(host_open_files(), 1);
  }
}

TEST_F(ToolArchives, PythonZipfileStoredAndDeflated) {
  for (const char* method : {"ZIP_DEFLATED", "ZIP_STORED"}) {
    SCOPED_TRACE(method);
    system(("rm -rf '" + out() + "'").c_str());
    // Writes folders and then files in sorted order, named relative to src.
    std::string script =
        "import os, sys, zipfile\n"
        "src, dst = sys.argv[1], sys.argv[2]\n"
        "with zipfile.ZipFile(dst, 'w', zipfile." + std::string(method) + ") as z:\n"
        "    for base, dirs, files in sorted(os.walk(src)):\n"
        "        for d in sorted(dirs):\n"
        "            z.write(os.path.join(base, d), os.path.relpath(os.path.join(base, d), src))\n"
        "        for f in sorted(files):\n"
        "            z.write(os.path.join(base, f), os.path.relpath(os.path.join(base, f), src))\n";
    FILE* f = fopen((root + "/make.py").c_str(), "w");
    fputs(script.c_str(), f);
    fclose(f);
    make("python3 '" + root + "/make.py' '" + source + "' '" + root + "/archive.zip'");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty());
    expect_same_tree();
  }
}

// Crafted encrypted entries: the check byte comes from the CRC, or from the time when a
// descriptor follows; stored and deflated; mixed with plain entries.
TEST_F(ToolArchives, CraftedEncryptedEntriesUseTheRightCheckByte) {
  // Long runs of 's' let deflate shrink the data.
  std::string secret = "the secret contents, repeated " + std::string(3000, 's');
  Archive archive;
  for (uint16_t method : {0, 8}) {
    Local h = file_header("crc" + std::to_string(method), secret, method);
    h.flags = 1;
    std::string packed = method == 8 ? deflate_raw(secret) : secret;
    // Without a descriptor the check byte is the CRC's top byte.
    std::string data = encrypt("pw", packed, uint8_t(h.crc >> 24));
    h.compressed = uint32_t(data.size());
    archive.raw(local_record(h) + data, h.name);

    Local t = file_header("time" + std::to_string(method), secret, method);
    // Flag 8 puts a data descriptor after the data, so the check byte comes from the time's high
    // byte, 0xAB of 0xAB12.
    t.flags = 1 | 8;
    t.time = 0xAB12;
    data = encrypt("pw", packed, 0xAB);
    t.compressed = uint32_t(data.size());
    archive.raw(local_record(t) + data + descriptor(t.crc, t.compressed, t.uncompressed), t.name);
  }
  archive.file("plain.txt", "not encrypted");
  install(archive.finish());
  set_password("pw");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  for (const char* name : {"crc0", "crc8", "time0", "time8"})
    EXPECT_EQ(read_file(out(name)), secret) << name;
  EXPECT_EQ(read_file(out("plain.txt")), "not encrypted");
}

TEST_F(ToolArchives, AnEncryptionHeaderCutShortIsReadFailure14) {
  Local h = file_header("short", "x");
  h.flags = 1;
  // 20 bytes are declared but only 7 follow, fewer than the 12-byte encryption header.
  h.compressed = 20;
  install(local_record(h) + "0123456");
  set_password("pw");
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), read_failure(14));
}

}  // namespace
