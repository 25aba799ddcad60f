// 7z payloads through the extraction driver: archives that 7zz, p7zip's 7z and py7zr make
// (solid and not, each decoder, empty files and folders, plain and encoded headers) come
// out whole with their times; a coder the stub lacks is refused before anything is
// written; and every lie in a hand-made archive (signature header, header CRC, counts,
// folder graphs, sizes, file CRCs, attributes, names) ends the run with its text and code.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "base/config_block.h"
#include "base/error_frame.h"
#include "extract/extract_state.h"
#include "platform/host_control.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char BAD_METHOD[] = "Unsupported compression method";

std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// 7z's variable-length number.
std::string num(uint64_t v) {
  if (v < 0x80) return std::string(1, char(v));
  if (v < 0x4000) return std::string(1, char(0x80 | v >> 8)) + char(v & 0xFF);
  return std::string(1, char(0xFF)) + le64(v);
}

std::string utf16_name(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out + std::string(2, '\0');
}

// A whole archive: signature header, pack streams, then the header, every CRC right.
std::string sevenz(const std::string& packed, const std::string& header) {
  std::string start = le64(packed.size()) + le64(header.size()) + le32(crc_of(header));
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le32(crc_of(start)) + start + packed +
         header;
}

// The parts of a header of one folder holding `files` stored (Copy) one behind the other.
struct Plain {
  std::vector<std::pair<std::string, std::string>> files;
  std::string folder = std::string("\x01\x01\x00", 3);  // one coder, ID size 1: Copy
  std::string unpack_size;                             // default: the data's size
  std::string substream_sizes;                         // default: the files' sizes
  std::string file_properties;                         // after the names
  uint32_t wrong_crc = 0;                              // xor'ed into the first CRC

  std::string data() const {
    std::string d;
    for (const auto& f : files) d += f.second;
    return d;
  }
  std::string header() const {
    std::string d = data(), h = "\x01\x04";
    h += std::string("\x06\x00", 2) + num(1) + "\x09" + num(d.size()) + std::string(1, '\0');
    h += "\x07\x0B" + num(1) + std::string(1, '\0') + folder + "\x0C" +
         (unpack_size.empty() ? num(d.size()) : unpack_size) + std::string(1, '\0');
    h += "\x08\x0D" + num(files.size());
    if (files.size() > 1) {
      h += "\x09";
      if (substream_sizes.empty())
        for (size_t i = 0; i + 1 < files.size(); ++i) h += num(files[i].second.size());
      else
        h += substream_sizes;
    }
    h += "\x0A\x01";
    for (size_t i = 0; i < files.size(); ++i)
      h += le32(crc_of(files[i].second) ^ (i == 0 ? wrong_crc : 0));
    h += std::string("\x00\x00", 2);  // substreams, streams info
    std::string names(1, '\0');
    for (const auto& f : files) names += utf16_name(f.first);
    h += "\x05" + num(files.size()) + "\x11" + num(names.size()) + names + file_properties;
    h += std::string("\x00\x00", 2);  // files info, header
    return h;
  }
  std::string archive() const { return sevenz(data(), header()); }
};

class SevenZ : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    config_block.flags |= CF_FORMAT_7Z;
  }
  void install_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    install(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  // A tree to pack: text that packs well, noise, an empty file and an empty folder.
  std::map<std::string, std::string> sample() const {
    return {{"readme.txt", text_of(70000, 1)},
            {"docs/guide.txt", text_of(150000, 2)},
            {"docs/deep/noise.bin", noise_of(90000, 3)},
            {"empty.txt", ""},
            {"docs/r\xC3\xA9sum\xC3\xA9 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "UTF-16 names"},
            {"prog.bin", read_file("/usr/bin/7zz").substr(0, 200000)}};  // x86 code
  }
  std::string make_tree(const std::map<std::string, std::string>& files) {
    std::string source = root + "/src";
    run_command("mkdir -p '" + source + "/docs/deep' '" + source + "/hollow'");
    for (const auto& f : files) std::ofstream(source + "/" + f.first, std::ios::binary) << f.second;
    run_command("touch -d '2021-03-04 05:06:07 UTC' '" + source + "/readme.txt'");
    return source;
  }
  int run_failing() {
    exit_code = EXIT_OK;
    return run();
  }
};

struct Tool {
  const char* label;
  const char* command;  // run in the source tree; %s is the archive
};

class SevenZFromTools : public SevenZ, public ::testing::WithParamInterface<Tool> {};

TEST_P(SevenZFromTools, UnpacksEveryFileAndFolder) {
  std::map<std::string, std::string> files = sample();
  std::string source = make_tree(files), archive = root + "/made.7z";
  char command[512];
  snprintf(command, sizeof command, GetParam().command, archive.c_str());
  ASSERT_EQ(run_command("cd '" + source + "' && " + command + " >/dev/null 2>&1"), 0) << command;
  install_file(archive);
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_TRUE(host_boxes().empty());
  for (const auto& f : files)
    EXPECT_TRUE(read_file(out(f.first)) == f.second) << f.first << " differs";
  struct stat folder;
  EXPECT_EQ(stat(out("hollow").c_str(), &folder), 0) << "the empty folder is made";
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  struct stat readme;
  ASSERT_EQ(stat(out("readme.txt").c_str(), &readme), 0);
  EXPECT_EQ(readme.st_mtime, 1614834367) << "the file's time is the stored one";
  EXPECT_EQ(ext.files_extracted, files.size());
}

INSTANTIATE_TEST_SUITE_P(
    Makers, SevenZFromTools,
    ::testing::Values(Tool{"solid_lzma2", "7zz a -t7z -mx9 %s ."},
                      Tool{"lzma", "7zz a -t7z -m0=LZMA -mx5 %s ."},
                      Tool{"copy_plain_header", "7zz a -t7z -m0=Copy -mhc=off %s ."},
                      Tool{"deflate", "7zz a -t7z -m0=Deflate %s ."},
                      Tool{"not_solid", "7zz a -t7z -ms=off %s ."},
                      Tool{"small_blocks", "7zz a -t7z -mx1 -ms=100k %s ."},
                      Tool{"p7zip", "7z a -t7z %s ."},
                      Tool{"bcj_lzma", "7zz a -t7z -m0=BCJ -m1=LZMA %s ."},
                      Tool{"bcj2", "7zz a -t7z -mx9 -mf=BCJ2 %s ."},
                      Tool{"bcj2_not_solid", "7zz a -t7z -mx5 -mf=BCJ2 -ms=off %s ."},
                      Tool{"delta_lzma2", "7zz a -t7z -m0=Delta:4 -m1=LZMA2 %s ."},
                      Tool{"py7zr", "/usr/bin/py7zr c %s readme.txt docs prog.bin empty.txt hollow"}),
    [](const ::testing::TestParamInfo<Tool>& info) { return std::string(info.param.label); });

TEST_F(SevenZ, ACoderTheStubLacksIsRefusedBeforeAnythingIsWritten) {
  std::map<std::string, std::string> files = sample();
  std::string source = make_tree(files), archive = root + "/made.7z";
  ASSERT_EQ(run_command("cd '" + source + "' && 7zz a -t7z -m0=BZip2 '" + archive +
                        "' . >/dev/null"),
            0);
  install_file(archive);
  EXPECT_EQ(run_failing(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), BAD_METHOD);
  EXPECT_EQ(exit_code, EXIT_UNSUPPORTED);
  EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is written";
}

TEST_F(SevenZ, AHandMadeArchiveUnpacks) {
  Plain plain;
  plain.files = {{"a.txt", "first file"}, {"sub/b.txt", "second"}};
  install(plain.archive());
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_EQ(read_file(out("a.txt")), "first file");
  EXPECT_EQ(read_file(out("sub/b.txt")), "second");
}

TEST_F(SevenZ, AFileWhoseCrcDoesNotMatchIsRemovedWithCode2) {
  Plain plain;
  plain.files = {{"good.txt", "kept whole"}, {"bad.txt", "its CRC lies"}};
  plain.wrong_crc = 0;
  std::string header = plain.header();
  // The second CRC lies.
  size_t at = header.find(le32(crc_of("its CRC lies")));
  header[at] ^= 1;
  install(sevenz(plain.data(), header));
  EXPECT_EQ(run_failing(), UNWIND_ERROR);
  EXPECT_EQ(exit_code, EXIT_ARCHIVE_ERROR);
  EXPECT_NE(only_box().find("bad.txt"), std::string::npos);
  EXPECT_EQ(tree(out()), std::vector<std::string>{"good.txt"}) << "the bad file is removed";
}

// Each lie, made on a good archive of two stored files; each ends with its text and code
// and leaves nothing but whole files.
struct Lie {
  const char* label;
  std::function<std::string()> archive;
  int code;
  const char* text;  // the box, or "" for the damaged-archive text
};

Plain two_files() {
  Plain p;
  p.files = {{"one.txt", "first"}, {"two.txt", "second one"}};
  return p;
}

std::string with_folder(const std::string& folder) {
  Plain p = two_files();
  p.folder = folder;
  return p.archive();
}

std::string flipped(size_t at, char bits) {
  std::string a = two_files().archive();
  a[at] ^= bits;
  return a;
}

// The archive with its next header's offset moved by `delta`, the start header's CRC right.
std::string header_moved(uint64_t delta) {
  std::string a = two_files().archive(), start = a.substr(12, 20);
  uint64_t offset = 0;
  for (int i = 7; i >= 0; --i) offset = offset << 8 | uint8_t(start[i]);
  start.replace(0, 8, le64(offset + delta));
  return a.substr(0, 8) + le32(crc_of(start)) + start + a.substr(32);
}

std::string with_attributes(uint32_t attributes) {
  Plain p = two_files();
  p.file_properties = "\x15" + num(2 + 8) + std::string("\x01\x00", 2) + le32(0x20) + le32(attributes);
  return p.archive();
}

// A folder of BCJ2 alone over four stored streams: main, call, jump and range-coded.
std::string bcj2_archive(const std::string& main, const std::string& call,
                         const std::string& jump, const std::string& range, uint64_t size) {
  std::string names = std::string(1, '\0') + utf16_name("prog.exe");
  std::string h = std::string("\x01\x04\x06\x00", 4) + num(4) + "\x09" + num(main.size()) +
                  num(call.size()) + num(jump.size()) + num(range.size()) + std::string(1, '\0') +
                  "\x07\x0B" + num(1) + std::string("\x00\x01\x14\x03\x03\x01\x1B", 7) + num(4) +
                  num(1) + num(0) + num(1) + num(2) + num(3) + "\x0C" + num(size) +
                  std::string("\x00\x00\x05", 3) + num(1) + "\x11" + num(names.size()) + names +
                  std::string("\x00\x00", 2);
  return sevenz(main + call + jump + range, h);
}

class SevenZLies : public SevenZ, public ::testing::WithParamInterface<Lie> {};

TEST_P(SevenZLies, EndTheRunWithTheirText) {
  install(GetParam().archive());
  EXPECT_EQ(run_failing(), UNWIND_ERROR);
  std::string text = GetParam().text;
  EXPECT_EQ(only_box(), text.empty() ? std::string(DAMAGED) : text);
  EXPECT_EQ(exit_code, GetParam().code);
  for (const std::string& name : tree(out()))
    EXPECT_TRUE(name == "one.txt" || name.back() == '/') << "left behind: " << name;
  if (file_present(out("one.txt"))) EXPECT_EQ(read_file(out("one.txt")), "first");
}

INSTANTIATE_TEST_SUITE_P(
    Archives, SevenZLies,
    ::testing::Values(
        Lie{"start_header_crc", [] { return flipped(8, 1); }, EXIT_DAMAGED, ""},
        Lie{"next_header_offset_past_the_end", [] { return header_moved(1ull << 40); },
            EXIT_DAMAGED, ""},
        Lie{"next_header_offset_one_too_far", [] { return header_moved(1); }, EXIT_DAMAGED, ""},
        Lie{"header_crc", [] {
              std::string a = two_files().archive();
              a[a.size() - 3] ^= 0x20;
              return a;
            }, EXIT_DAMAGED, ""},
        Lie{"cut_short", [] {
              std::string a = two_files().archive();
              return a.substr(0, a.size() - 4);
            }, EXIT_DAMAGED, ""},
        Lie{"header_that_is_not_one", [] { return sevenz("", std::string("\x02\x00", 2)); },
            EXIT_DAMAGED, ""},
        Lie{"encoded_header_of_garbage", [] {
              // An encoded header: one stored folder whose bytes are no header at all.
              std::string garbage = "\x01\x04\x06\xFF\xFF\xFF";
              std::string h = std::string("\x17\x06\x00", 3) + num(1) + "\x09" +
                              num(garbage.size()) + std::string(1, '\0') + "\x07\x0B" + num(1) +
                              std::string("\x00\x01\x01\x00\x0C", 5) + num(garbage.size()) +
                              std::string("\x0A\x01", 2) + le32(crc_of(garbage)) +
                              std::string("\x00\x00", 2);
              return sevenz(garbage, h);
            }, EXIT_DAMAGED, ""},
        Lie{"more_coders_than_the_format_allows",
            [] { return with_folder(num(65) + std::string(130, '\0')); },
            EXIT_DAMAGED, ""},
        Lie{"a_folder_graph_with_a_cycle", [] {
              // Two Copy coders; the second feeds itself, the first reads the pack stream.
              return with_folder(std::string("\x02\x01\x00\x01\x00", 5) + num(1) + num(1));
            }, EXIT_DAMAGED, ""},
        Lie{"an_input_bound_twice", [] {
              return with_folder(std::string("\x03\x01\x00\x01\x00\x01\x00", 7) + num(0) +
                                 num(1) + num(0) + num(2));
            }, EXIT_DAMAGED, ""},
        Lie{"a_pack_stream_named_twice", [] {
              // BCJ2-shaped: four packed inputs, the first named twice.
              return with_folder(std::string("\x01\x14\x03\x03\x01\x1B", 6) + num(4) + num(1) +
                                 num(0) + num(0) + num(1) + num(1));
            }, EXIT_DAMAGED, ""},
        Lie{"bcj2_call_stream_cut_short", [] {
              // The range coder says the E8's target was taken out; the call stream is empty.
              return bcj2_archive("\xE8", "", "", std::string("\x00\xFF\xFF\xFF\x00", 5), 5);
            }, EXIT_DAMAGED, ""},
        Lie{"substreams_larger_than_their_folder", [] {
              Plain p = two_files();
              p.substream_sizes = num(1000);
              return p.archive();
            }, EXIT_DAMAGED, ""},
        Lie{"a_folder_larger_than_its_data", [] {
              Plain p = two_files();
              p.unpack_size = num(20);
              return p.archive();
            }, EXIT_DAMAGED, ""},
        Lie{"a_count_beyond_the_header", [] {
              Plain p = two_files();
              std::string h = p.header();
              h.replace(h.find("\x05\x02\x11"), 2, "\x05\xFF" + le64(1ull << 40));
              return sevenz(p.data(), h);
            }, EXIT_DAMAGED, ""},
        Lie{"a_link", [] { return with_attributes(0x400); }, EXIT_DAMAGED, ""},
        Lie{"a_unix_symlink", [] { return with_attributes(0xA1FF8000); }, EXIT_DAMAGED, ""},
        Lie{"a_device", [] { return with_attributes(0x21B68000); }, EXIT_DAMAGED, ""},
        Lie{"an_unknown_coder", [] { return with_folder(std::string("\x01\x03\x03\x04\x01", 5)); },
            EXIT_UNSUPPORTED, BAD_METHOD},
        Lie{"a_name_leading_outside", [] {
              Plain p = two_files();
              p.files[1].first = "../two.txt";
              return p.archive();
            }, EXIT_ENTRY_FAILED,
            "Unsafe file name in archive: ../two.txt - unzip operation cancelled."}),
    [](const ::testing::TestParamInfo<Lie>& info) { return std::string(info.param.label); });

// 7zAES over the data and the header (-mhe): the right password unpacks; a wrong one, or
// none, ends with its text and code 82 before anything is written.
class SevenZEncrypted : public SevenZ {
 protected:
  void SetUp() override {
    SevenZ::SetUp();
    std::string source = make_tree(sample()), archive = root + "/made.7z";
    ASSERT_EQ(run_command("cd '" + source + "' && 7zz a -t7z -mx5 -mf=BCJ2 -p'right one' -mhe=on '" +
                          archive + "' . >/dev/null"),
              0);
    install_file(archive);
  }
};

TEST_F(SevenZEncrypted, TheRightPasswordUnpacks) {
  set_password("right one");
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  for (const auto& f : sample())
    EXPECT_TRUE(read_file(out(f.first)) == f.second) << f.first << " differs";
}

TEST_F(SevenZEncrypted, AWrongOrMissingPasswordWritesNothing) {
  for (const char* password : {"wrong one", ""}) {
    host_boxes().clear();
    set_password(password);
    EXPECT_EQ(run_failing(), UNWIND_ERROR) << password;
    EXPECT_EQ(only_box(), *password ? "Incorrect password specified" : "No password specified");
    EXPECT_EQ(exit_code, EXIT_BAD_PASSWORD);
    EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is written";
  }
}

TEST_F(SevenZ, AHandMadeBcj2FolderUnpacksWhenItsCallStreamIsWhole) {
  // The counterpart of the lie below: with its four target bytes the same folder is whole.
  install(bcj2_archive("\xE8", std::string("\x00\x00\x10\x05", 4), "",
                       std::string("\x00\xFF\xFF\xFF\x00", 5), 5));
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  std::string unpacked = read_file(out("prog.exe"));
  ASSERT_EQ(unpacked.size(), 5u);
  EXPECT_EQ(uint8_t(unpacked[0]), 0xE8);
}

TEST_F(SevenZ, ADictionaryTheMachineCannotGiveIsOutOfMemoryWithNothingWritten) {
  // LZMA with a 4 GiB dictionary for a file of 3 GiB: the window would be 3 GiB, which the
  // host (like a 32-bit Windows) never allocates. The data itself is a few bytes.
  Plain p;
  p.files = {{"huge.bin", "xxxxxxxxxxxxxxxx"}};
  p.folder = std::string("\x01\x23\x03\x01\x01\x05\x5D\xFF\xFF\xFF\xFF", 11);
  p.unpack_size = num(3ull << 30);
  install(p.archive());
  EXPECT_EQ(run_failing(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "not enough memory");
  EXPECT_EQ(exit_code, EXIT_NO_MEMORY);
  EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is written";
}

// A dictionary the machine can give or not, as 7-Zip writes one: a block of 3 MB of text
// behind a 16 MiB LZMA2 dictionary needs a 3 MB window; a machine that gives no block over
// 1 MiB ends the run with the out-of-memory text and code 4 before the empty folder, the
// empty file or any byte of the text is written.
TEST_F(SevenZ, AWindowTheMachineRefusesIsOutOfMemoryWithNothingWritten) {
  std::map<std::string, std::string> files = {{"big.txt", text_of(3000000, 4)}, {"empty.txt", ""}};
  std::string source = make_tree(files), archive = root + "/made.7z";
  ASSERT_EQ(run_command("cd '" + source + "' && 7zz a -t7z -m0=LZMA2 -md=16m '" + archive +
                        "' . >/dev/null"),
            0);
  install_file(archive);
  for (size_t largest : {size_t(1) << 20, size_t(8) << 20}) {
    SCOPED_TRACE("no block over " + std::to_string(largest >> 20) + " MiB");
    run_command("rm -rf '" + out() + "'");
    host_boxes().clear();
    host_refuse_allocations_over(largest);
    if (largest < files["big.txt"].size()) {
      EXPECT_EQ(run_failing(), UNWIND_ERROR);
      EXPECT_EQ(only_box(), "not enough memory");
      EXPECT_EQ(exit_code, EXIT_NO_MEMORY);
      EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is written";
    } else {
      EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
      EXPECT_TRUE(read_file(out("big.txt")) == files["big.txt"]);
    }
  }
}

}  // namespace
