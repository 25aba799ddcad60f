// ZIP entries of method 14 through the walker: archives that 7z and Python's zipfile make
// (the end marker flagged), entries without the marker, a small dictionary that the window
// wraps around, lc 8 and lp 4 (beyond what liblzma writes), the traditional cipher over
// LZMA; and every lie in an LZMA entry, which ends the run with the damaged-archive text
// and its code, the file removed. A dictionary the machine cannot give is the out-of-
// memory text and code 4, nothing left behind.
#include <lzma.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "base/error_frame.h"
#include "extract/extract_state.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char PASSWORD[] = "lzma inside";

// The ZIP form of an LZMA stream from liblzma: version, properties' size, properties
// (lc 3, lp 0, pb 2, `dictionary`), then the stream, with or without the end marker.
std::string lzma_payload(const std::string& plain, bool marker, uint32_t dictionary = 1 << 16) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, 6);
  o.dict_size = dictionary;
  lzma_filter chain[2] = {{marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &o},
                          {LZMA_VLI_UNKNOWN, nullptr}};
  if (!marker) {
    o.ext_flags = 0;
    lzma_set_ext_size(o, plain.size());
  }
  std::string out(plain.size() * 2 + 1024, '\0');
  size_t pos = 0;
  EXPECT_EQ(
      lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
                             plain.size(), reinterpret_cast<uint8_t*>(&out[0]), &pos, out.size()),
      LZMA_OK);
  out.resize(pos);
  return std::string("\x10\x02", 2) + le16(5) + char((2 * 5 + 0) * 9 + 3) + le32(dictionary) + out;
}

// A local record of method 14 holding `payload`, which decodes to `plain`.
Local lzma_header(const std::string& name, const std::string& plain, const std::string& payload,
                  bool marker) {
  Local h = file_header(name, plain);
  h.version = 63;
  h.method = 14;
  h.flags = marker ? 2 : 0;
  h.compressed = uint32_t(payload.size());
  return h;
}

class LzmaEntry : public ExtractTest {
 protected:
  void install_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    install(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  // A source tree under the test's root, for 7z and zipfile to pack.
  std::string make_tree(const std::map<std::string, std::string>& files) {
    std::string source = root + "/src";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/docs").c_str(), 0755);
    for (const auto& f : files) std::ofstream(source + "/" + f.first, std::ios::binary) << f.second;
    return source;
  }
  void expect_unpacked(const std::map<std::string, std::string>& files) {
    EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
    EXPECT_TRUE(host_boxes().empty());
    for (const auto& f : files) EXPECT_EQ(read_file(out(f.first)), f.second) << f.first;
    EXPECT_EQ(ext.files_extracted, files.size());
  }
};

const std::map<std::string, std::string>& sample_files() {
  static const std::map<std::string, std::string> files = {
      {"big.txt", text_of(300000, 3)},  // many 64 KiB reader pieces and flushes
      {"docs/noise.bin", noise_of(70001, 5)},
      {"docs/tiny.txt", "x"},
      {"empty.txt", ""},
  };
  return files;
}

// 7z's own LZMA encoder in ZIP: its default, a 64 KiB dictionary that 300 KB wrap many
// times, and lc 8 with lp 4, whose literal coders liblzma cannot write.
class LzmaFrom7z : public LzmaEntry, public ::testing::WithParamInterface<const char*> {};

TEST_P(LzmaFrom7z, UnpacksEveryFile) {
  std::string source = make_tree(sample_files()), zip = root + "/seven.zip";
  ASSERT_EQ(run_command("cd '" + source + "' && 7z a -tzip -mm=" + GetParam() + " '" + zip +
                        "' . >/dev/null"),
            0);
  install_file(zip);
  expect_unpacked(sample_files());
}

INSTANTIATE_TEST_SUITE_P(Settings, LzmaFrom7z,
                         ::testing::Values("LZMA", "LZMA:d=16", "LZMA:d=16:lc=8:lp=4:pb=0"));

TEST_F(LzmaEntry, UnpacksPythonZipfileArchives) {
  std::string source = make_tree(sample_files()), zip = root + "/python.zip";
  ASSERT_EQ(run_command("cd '" + source +
                        "' && python3 -c \"import zipfile, os\n"
                        "with zipfile.ZipFile('" +
                        zip +
                        "', 'w', zipfile.ZIP_LZMA) as z:\n"
                        "  for d, _, fs in os.walk('.'):\n"
                        "    for f in fs: z.write(os.path.join(d, f))\""),
            0);
  install_file(zip);
  expect_unpacked(sample_files());
}

TEST_F(LzmaEntry, UnpacksEntriesWithAndWithoutTheMarker) {
  std::string a = text_of(150000, 7), b = noise_of(3000, 2);
  std::string pa = lzma_payload(a, false, 4096), pb = lzma_payload(b, true);
  install(Archive()
              .raw(local_record(lzma_header("no-marker.txt", a, pa, false)) + pa, "no-marker.txt")
              .raw(local_record(lzma_header("marker.bin", b, pb, true)) + pb, "marker.bin")
              .finish());
  expect_unpacked({{"no-marker.txt", a}, {"marker.bin", b}});
}

TEST_F(LzmaEntry, UnpacksTheTraditionalCipherOverLzma) {
  std::string source = make_tree(sample_files()), zip = root + "/crypt.zip";
  ASSERT_EQ(run_command("cd '" + source + "' && 7z a -tzip -mm=LZMA -mem=ZipCrypto -p'" + PASSWORD +
                        "' '" + zip + "' . >/dev/null"),
            0);
  install_file(zip);
  set_password(PASSWORD);
  expect_unpacked(sample_files());
}

// One lie told about a good entry (payload and header) and the entry before it, which
// stays whole.
struct Lie {
  const char* what;
  void (*tell)(std::string& payload, Local& h);
};

class LzmaEntryLies : public LzmaEntry, public ::testing::WithParamInterface<Lie> {};

TEST_P(LzmaEntryLies, EndTheRunWithTheDamagedArchiveText) {
  std::string plain = text_of(90000, 5), good = "unpacked before the lie";
  bool marker = true;
  std::string payload = lzma_payload(plain, marker);
  Local h = lzma_header("docs/lie.txt", plain, payload, marker);
  GetParam().tell(payload, h);
  h.compressed = uint32_t(payload.size());
  install(
      Archive().file("good.txt", good, 8).raw(local_record(h) + payload, "docs/lie.txt").finish());
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), UNWIND_ERROR) << GetParam().what;
  EXPECT_EQ(only_box(), DAMAGED) << GetParam().what;
  EXPECT_EQ(exit_code, EXIT_DAMAGED) << GetParam().what;
  EXPECT_EQ(read_file(out("good.txt")), good);
  EXPECT_FALSE(file_present(out("docs/lie.txt"))) << GetParam().what << ": no wrong file stays";
}

INSTANTIATE_TEST_SUITE_P(
    EachLie, LzmaEntryLies,
    ::testing::Values(
        Lie{"properties' size not 5", [](std::string& p, Local&) { p[2] = 4; }},
        Lie{"properties byte past pb 4", [](std::string& p, Local&) { p[4] = char(225); }},
        Lie{"range coder not starting with 0", [](std::string& p, Local&) { p[9] = 1; }},
        Lie{"data cut short", [](std::string& p, Local&) { p.resize(p.size() - 3); }},
        Lie{"data past the end marker", [](std::string& p, Local&) { p += "xyz"; }},
        Lie{"end marker before the size in the header",
            [](std::string&, Local& h) { h.uncompressed += 1; }},
        Lie{"a size in the header the stream runs past",
            [](std::string&, Local& h) { h.uncompressed -= 1, h.flags = 0; }},
        Lie{"end marker flagged absent", [](std::string&, Local& h) { h.flags = 0; }},
        Lie{"end marker flagged but missing",
            [](std::string& p, Local& h) {
              std::string plain = text_of(90000, 5);
              p = lzma_payload(plain, false);
              h.flags = 2;
            }},
        Lie{"a byte flipped", [](std::string& p, Local&) { p[p.size() / 2] ^= 0x10; }},
        Lie{"only the header", [](std::string& p, Local&) { p.resize(9); }}));

TEST_F(LzmaEntry, ADictionaryTheMachineCannotGiveIsOutOfMemoryWithNothingWritten) {
  // A 4 GiB dictionary for an entry of 3 GiB: the window would be 3 GiB, which the host
  // (like a 32-bit Windows) never allocates. The entry itself is a few bytes.
  std::string plain = "small", payload = lzma_payload(plain, true);
  for (int i = 0; i < 4; ++i) payload[5 + i] = char(0xFF);
  Local h = lzma_header("huge.bin", plain, payload, true);
  h.uncompressed = 3u << 30;
  install(Archive().raw(local_record(h) + payload, "huge.bin").finish());
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "not enough memory");
  EXPECT_EQ(exit_code, EXIT_NO_MEMORY);
  EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is written";
}

}  // namespace
