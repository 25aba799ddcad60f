// WinZip AES entries through the walker, decrypted by the host's CNG stand-ins (OpenSSL):
// archives that 7z makes with each key strength, stored, deflated and LZMA; AE-1 and AE-2 entries
// from this file's own encoder; the verifier, the authentication code and the CRC refusing
// with the file removed, and the exit code of each refusal; a system without CNG; the
// password's two forms; sizes from a Zip64 field; and every way an AES field or an AES
// entry's sizes can be broken.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/error_frame.h"
#include "extract/extract_state.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char PASSWORD[] = "correct horse";
const char WRONG_PASSWORD[] = "battery staple";  // its verifier differs for the fixed salt
const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const char NO_CNG[] =
    "Zip contains AES-encrypted files, which need Windows 7 or later (bcrypt.dll).";
const char WRONG[] = "Incorrect password specified";

std::string bad_code(const std::string& path) {
  return "ZIP damaged: file " + path +
         ": Bad authentication code.  Possible cause: file transfer error.";
}

struct AesSpec {
  uint16_t version = 2;
  int strength = 3;
  uint16_t method = 8;
};

// A local record and data of an AES entry holding `content`.
std::string aes_entry(const std::string& name, const std::string& content, AesSpec spec = {},
                      const std::string& password = PASSWORD) {
  std::string packed = spec.method == 8 ? deflate_raw(content) : content;
  std::string data = aes_data(password, packed, spec.strength);
  Local h = file_header(name, content);
  h.version = 51;
  h.flags = 1;
  h.method = 99;
  h.crc = spec.version == 1 ? crc_of(content) : 0;
  h.compressed = uint32_t(data.size());
  h.extra = aes_field(spec.version, spec.strength, spec.method);
  return local_record(h) + data;
}

std::string finish(const std::string& records, const std::vector<std::string>& names) {
  // One entry's central record from its local header as the bytes hold it.
  if (names.size() == 1) return Archive().raw(records, names[0]).finish();
  std::string out = records;
  for (const std::string& n : names) out += central_record(n);
  return out + end_record();
}

class Aes : public ExtractTest {
 protected:
  // Installs a ZIP file from disk as the self-extractor's archive.
  void install_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    install(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  void put(const std::string& folder, const std::string& rel, const std::string& data) {
    std::ofstream(folder + "/" + rel, std::ios::binary) << data;
  }
};

// Archives from 7z for every key strength, stored and deflated: real vectors made by an
// independent implementation. The big file runs through many key stream batches and
// counter values past one byte.
struct SevenZipCase {
  const char* strength;  // 7z's -mem value
  const char* method;    // 7z's -mm value
};

class AesFrom7z : public Aes, public ::testing::WithParamInterface<SevenZipCase> {};

TEST_P(AesFrom7z, UnpacksEveryFileWithFewKeyStreamCalls) {
  const SevenZipCase& c = GetParam();
  std::string source = root + "/src";
  mkdir(source.c_str(), 0755);
  mkdir((source + "/docs").c_str(), 0755);
  std::map<std::string, std::string> files = {
      {"big.txt", text_of(300000, 3)},
      {"docs/noise.bin", noise_of(70001, 5)},
      {"docs/tiny.txt", "x"},
  };
  size_t total = 0;
  for (const auto& f : files) put(source, f.first, f.second), total += f.second.size();
  std::string zip = root + "/seven.zip";
  ASSERT_EQ(run_command("cd '" + source + "' && 7z a -tzip -mm=" + c.method + " -mem=" +
                        c.strength + " -p'" + PASSWORD + "' '" + zip + "' . >/dev/null"),
            0);
  install_file(zip);
  set_password(PASSWORD);
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_TRUE(host_boxes().empty());
  for (const auto& f : files) EXPECT_EQ(read_file(out(f.first)), f.second) << f.first;
  EXPECT_EQ(ext.files_extracted, files.size());
  // One call makes 4 KiB of key stream; each entry starts a batch of its own.
  EXPECT_LE(host_cng_encrypt_calls(), int(total / 4096 + 2 * files.size()));
  EXPECT_EQ(host_cng_open_handles(), 0) << "every entry's key and hash are destroyed";
}

INSTANTIATE_TEST_SUITE_P(Strengths, AesFrom7z,
                         ::testing::Values(SevenZipCase{"AES128", "Deflate"},
                                           SevenZipCase{"AES192", "Deflate"},
                                           SevenZipCase{"AES256", "Deflate"},
                                           SevenZipCase{"AES256", "Copy"},
                                           SevenZipCase{"AES256", "LZMA"}));

TEST_F(Aes, UnpacksAe1AndAe2EntriesOfEveryStrengthBesideOtherEntries) {
  std::string big = text_of(9000, 11), noise = noise_of(5000, 3);
  std::string traditional = "kept with the traditional cipher";
  Local t = file_header("zipcrypto.txt", traditional);
  t.flags = 1;
  std::string t_data = encrypt(PASSWORD, traditional, uint8_t(t.crc >> 24));
  t.compressed = uint32_t(t_data.size());
  std::string records = aes_entry("ae1-128.txt", big, {1, 1, 8}) +
                        aes_entry("ae2-192.bin", noise, {2, 2, 0}) +
                        file_entry("plain.txt", "not encrypted") + local_record(t) + t_data +
                        aes_entry("ae1-256-empty.txt", "", {1, 3, 0}) +
                        aes_entry("ae2-256.txt", big, {2, 3, 8});
  install(finish(records, {"ae1-128.txt", "ae2-192.bin", "plain.txt", "zipcrypto.txt",
                           "ae1-256-empty.txt", "ae2-256.txt"}));
  set_password(PASSWORD);
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_EQ(read_file(out("ae1-128.txt")), big);
  EXPECT_EQ(read_file(out("ae2-192.bin")), noise);
  EXPECT_EQ(read_file(out("plain.txt")), "not encrypted");
  EXPECT_EQ(read_file(out("zipcrypto.txt")), traditional);
  EXPECT_TRUE(file_present(out("ae1-256-empty.txt")));
  EXPECT_EQ(read_file(out("ae1-256-empty.txt")), "");
  EXPECT_EQ(read_file(out("ae2-256.txt")), big);
  EXPECT_EQ(host_cng_open_handles(), 0);
}

// The authentication code covers all the encrypted data, also bytes behind the end of the
// deflate stream, which the decoder never asks for; the walk goes on behind the code.
TEST_F(Aes, AuthenticatesDataTheDecoderLeavesAndWalksOnBehindTheCode) {
  std::string content = text_of(20000, 5);
  std::string packed = deflate_raw(content) + noise_of(70000, 9);
  std::string data = aes_data(PASSWORD, packed, 3);
  Local h = file_header("padded.txt", content);
  h.flags = 1;
  h.method = 99;
  h.crc = 0;
  h.compressed = uint32_t(data.size());
  h.extra = aes_field(2, 3, 8);
  install(finish(local_record(h) + data + file_entry("next.txt", "after"),
                 {"padded.txt", "next.txt"}));
  set_password(PASSWORD);
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_EQ(read_file(out("padded.txt")), content);
  EXPECT_EQ(read_file(out("next.txt")), "after");
}

TEST_F(Aes, ADeclinedEntryIsPassedOverWhole) {
  install(finish(aes_entry("old.txt", "new content") + aes_entry("next.txt", "next"),
                 {"old.txt", "next.txt"}));
  mkdir(out().c_str(), 0755);
  put(out(), "old.txt", "kept");
  host_push_answer(IDNO);
  set_password(PASSWORD);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out("old.txt")), "kept");
  EXPECT_EQ(read_file(out("next.txt")), "next");
}

// What ends a run on an AES entry, and whether the file is left: the verifier refuses
// before the file is made; a code or CRC that does not match removes the written file.
struct RefusalCase {
  const char* what;
  std::function<std::string()> archive;  // one entry, "secret.txt"
  const char* password;
  CngOffer cng;
  std::string expected;
  int exit;  // the process exit code
};

std::string changed_at(std::string entry, size_t from_end) {
  entry[entry.size() - from_end] ^= 0x40;
  return entry;
}

class AesRefusal : public Aes, public ::testing::WithParamInterface<int> {};

std::vector<RefusalCase> refusal_cases() {
  const std::string content = text_of(6000, 7);
  const std::string path = "C:\\out\\secret.txt";
  auto entry = [content](AesSpec spec) { return aes_entry("secret.txt", content, spec); };
  return {
      {"wrong password", [=] { return entry({}); }, WRONG_PASSWORD, CNG_OFFERED, WRONG,
       EXIT_BAD_PASSWORD},
      {"no password", [=] { return entry({}); }, nullptr, CNG_OFFERED, "No password specified",
       EXIT_BAD_PASSWORD},
      {"a data byte changed", [=] { return changed_at(entry({2, 3, 0}), 100); }, PASSWORD,
       CNG_OFFERED, bad_code(path), EXIT_ARCHIVE_ERROR},
      {"a code byte changed", [=] { return changed_at(entry({2, 3, 8}), 3); }, PASSWORD,
       CNG_OFFERED, bad_code(path), EXIT_ARCHIVE_ERROR},
      {"AE-1 with a data byte changed", [=] { return changed_at(entry({1, 1, 0}), 20); },
       PASSWORD, CNG_OFFERED, bad_code(path), EXIT_ARCHIVE_ERROR},
      {"AE-1 whose CRC differs",
       [=] {
         std::string e = entry({1, 2, 8});
         e[14] ^= 1;  // the CRC's low byte in the local header
         return e;
       },
       PASSWORD, CNG_OFFERED,
       "ZIP damaged: file " + path + ": Bad CRC " + [&] {
         char text[32];
         uint32_t crc = crc_of(content);
         snprintf(text, sizeof text, "%08x (should be %08x)", crc, crc ^ 1);
         return std::string(text);
       }() + ".  Possible cause: file transfer error.",
       EXIT_ARCHIVE_ERROR},
      {"no CNG", [=] { return entry({}); }, PASSWORD, CNG_ABSENT, NO_CNG, EXIT_UNSUPPORTED},
      {"CNG without PBKDF2", [=] { return entry({}); }, PASSWORD, CNG_WITHOUT_PBKDF2, NO_CNG,
       EXIT_UNSUPPORTED},
  };
}

TEST_P(AesRefusal, EndsTheRunAndLeavesNoFile) {
  RefusalCase c = refusal_cases()[size_t(GetParam())];
  SCOPED_TRACE(c.what);
  host_offer_cng(c.cng);
  install(finish(c.archive(), {"secret.txt"}));
  set_password(c.password);
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), c.expected);
  EXPECT_EQ(exit_code, c.exit);
  EXPECT_FALSE(file_present(out("secret.txt")));
  EXPECT_EQ(host_cng_open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AesRefusal, ::testing::Range(0, int(refusal_cases().size())));

// Broken AES fields and sizes: the damaged-archive text, before anything is made.
struct DamageCase {
  const char* what;
  std::string extra;     // the local extra field
  int size_change;       // added to the right compressed size
  uint16_t flags;
};

class AesDamage : public Aes, public ::testing::WithParamInterface<int> {};

std::vector<DamageCase> damage_cases() {
  const std::string good = aes_field(2, 1, 8);  // AES-128: 8 bytes of salt
  const int overhead = 8 + 2 + 10;
  return {
      {"no AES field", "", 0, 1},
      {"the field 6 bytes long", le16(0x9901) + le16(6) + good.substr(4, 6), 0, 1},
      {"the field cut by the extra field's end", good.substr(0, 9), 0, 1},
      {"version 3", aes_field(3, 1, 8), 0, 1},
      {"another vendor", aes_field(2, 1, 8, "XY"), 0, 1},
      {"strength 0", aes_field(2, 0, 8), 0, 1},
      {"strength 4", aes_field(2, 4, 8), 0, 1},
      {"method 12 inside", aes_field(2, 1, 12), 0, 1},
      {"method 99 inside", aes_field(2, 1, 99), 0, 1},
      {"not flagged encrypted", good, 0, 0},
      {"the verifier cut by the entry's end", good, -(int(7) + overhead - 9), 1},
      {"the salt cut by the entry's end", good, -(int(7) + overhead - 4), 1},
      {"one byte below salt, verifier and code", good, -(int(7) + 1), 1},
  };
}

TEST_P(AesDamage, IsADamagedArchiveWithNothingMade) {
  DamageCase c = damage_cases()[size_t(GetParam())];
  SCOPED_TRACE(c.what);
  const std::string content = "seven!!";  // 7 bytes, stored
  std::string data = aes_data(PASSWORD, content, 1);
  Local h = file_header("docs/secret.txt", content);
  h.flags = c.flags;
  h.method = 99;
  h.crc = 0;
  h.compressed = uint32_t(int(data.size()) + c.size_change);
  h.extra = c.extra;
  install(finish(local_record(h) + data, {"docs/secret.txt"}));
  set_password(PASSWORD);
  exit_code = EXIT_OK;
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), DAMAGED);
  EXPECT_EQ(exit_code, EXIT_DAMAGED);
  EXPECT_EQ(tree(out()), std::vector<std::string>{}) << "nothing is made";
}

INSTANTIATE_TEST_SUITE_P(Table, AesDamage, ::testing::Range(0, int(damage_cases().size())));

// ---- the password's two forms ----------------------------------------------------------

// "pässwörd" as the prompt keeps it: UTF-8, and the host's ANSI code page (Latin-1).
const char UTF8_FORM[] = "p\xC3\xA4ssw\xC3\xB6rd";
const char ANSI_FORM[] = "p\xE4ssw\xF6rd";

// Whichever form the archiver encrypted with, the typed password opens the entry: the
// verifier picks the form. Neither form is refused as a wrong password, before any file.
TEST_F(Aes, TheTypedPasswordOpensTheEntryInEitherForm) {
  const std::string content = text_of(9000, 13);
  struct Row {
    const char* archive_form;  // what the archiver derived the keys from
    std::string shown;         // the box, or none
  } rows[] = {{UTF8_FORM, ""}, {ANSI_FORM, ""}, {"p\xC3\xA4ss", WRONG}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive_form);
    TearDown();
    SetUp();
    install(finish(aes_entry("secret.txt", content, {}, row.archive_form) +
                       file_entry("after.txt", "after"),
                   {"secret.txt", "after.txt"}));
    set_password(UTF8_FORM, ANSI_FORM);
    exit_code = EXIT_OK;
    if (row.shown.empty()) {
      EXPECT_EQ(run(), 0);
      EXPECT_EQ(box_texts(), std::vector<std::string>{});
      EXPECT_EQ(read_file(out("secret.txt")), content);
      EXPECT_EQ(read_file(out("after.txt")), "after");
    } else {
      EXPECT_EQ(run(), UNWIND_ERROR);
      EXPECT_EQ(only_box(), row.shown);
      EXPECT_EQ(exit_code, EXIT_BAD_PASSWORD);
      EXPECT_EQ(tree(out()), std::vector<std::string>{});
    }
    EXPECT_EQ(host_cng_open_handles(), 0);
  }
}

// ---- Zip64 -------------------------------------------------------------------------------

std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// One AES entry whose local and central headers keep both sizes in Zip64 fields, as a
// writer must for entries of 4 GiB and more, then a plain entry; the central directory
// and end record hold the true offsets (the install puts `prefix` bytes of stub first).
std::string zip64_aes_archive(const std::string& content, uint32_t prefix) {
  const uint32_t MARK = 0xFFFFFFFF;
  std::string data = aes_data(PASSWORD, deflate_raw(content), 3);
  std::string sizes = le64(content.size()) + le64(data.size());
  std::string extra = le16(0x0001) + le16(16) + sizes + aes_field(2, 3, 8);
  Local h = file_header("big.txt", content);
  h.version = 51;
  h.flags = 1;
  h.method = 99;
  h.crc = 0;
  h.compressed = h.uncompressed = MARK;
  h.extra = extra;
  std::string entries = local_record(h) + data;
  uint32_t after_at = prefix + uint32_t(entries.size());
  entries += file_entry("after.txt", "after");
  auto central = [&](const std::string& name, uint16_t method, uint32_t crc, uint32_t compressed,
                     uint32_t uncompressed, const std::string& field, uint32_t offset) {
    return std::string("PK\1\2", 4) + le16(51) + le16(51) + le16(method == 99 ? 1 : 0) +
           le16(method) + le16(h.time) + le16(h.date) + le32(crc) + le32(compressed) +
           le32(uncompressed) + le16(uint32_t(name.size())) + le16(uint32_t(field.size())) +
           le16(0) + le16(0) + le16(0) + le32(0) + le32(offset) + name + field;
  };
  std::string directory = central("big.txt", 99, 0, MARK, MARK, extra, prefix) +
                          central("after.txt", 0, crc_of("after"), 5, 5, "", after_at);
  return entries + directory + std::string("PK\5\6", 4) + le16(0) + le16(0) + le16(2) +
         le16(2) + le32(uint32_t(directory.size())) +
         le32(prefix + uint32_t(entries.size())) + le16(0);
}

TEST_F(Aes, TakesAnEntrysSizesFromItsZip64Field) {
  const std::string content = text_of(50000, 17);
  install(zip64_aes_archive(content, 1000));
  set_password(PASSWORD);
  EXPECT_EQ(run(), 0) << (host_boxes().empty() ? "" : host_boxes()[0].text);
  EXPECT_EQ(read_file(out("big.txt")), content);
  EXPECT_EQ(read_file(out("after.txt")), "after");
  EXPECT_TRUE(ext.zip64.seen);
}

// A password the dialog stored with bytes outside ASCII is taken byte for byte.
TEST_F(Aes, TakesThePasswordBytesAsStored) {
  const std::string password = "p\xE4ss\xC3\xA9";
  install(finish(aes_entry("a.txt", "content", {}, password), {"a.txt"}));
  set_password(password.c_str());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out("a.txt")), "content");
}

}  // namespace
