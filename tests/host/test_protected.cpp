// Protected archives end to end on the host: a folder the builder packed with encryption
// (WinZip AES-256 or the traditional cipher) unpacks through the stub's walker with the
// right password and is refused with a wrong one; a wrong password that happens to pass an
// entry's check byte is caught by the entry's CRC-32 (or its authentication code), and its
// file removed. The typed password comes in two forms (UTF-8 and the ANSI code page):
// either opens an entry encrypted with it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/crypt.h"
#include "extract/extract_state.h"
#include "make_sfx/folder_zip.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

class BuilderEncrypted : public ExtractTest, public ::testing::WithParamInterface<Cipher> {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    source = root + "/src";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/docs").c_str(), 0755);
    mkdir((source + "/empty").c_str(), 0755);
    std::string text, noise;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 89) + "\n";
    for (int i = 0; i < 5000; ++i) noise += char((i * 2654435761u) >> 13);  // stays stored
    put("a.txt", text);
    put("docs/noise.bin", noise);
    put("docs/empty.txt", "");
  }
  void put(const std::string& rel, const std::string& data) {
    FILE* f = fopen((source + "/" + rel).c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  void install_packed(const std::string& password) {
    Bytes zip = pack_folder(source, password, GetParam());
    install(std::string(zip.begin(), zip.end()));
  }
  std::string source;
};

TEST_P(BuilderEncrypted, UnpacksWithTheRightPassword) {
  install_packed("open sesame");
  set_password("open sesame");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(tree(out()), tree(source));
  for (const char* name : {"a.txt", "docs/noise.bin", "docs/empty.txt"})
    EXPECT_EQ(read_file(out(name)), read_file(source + "/" + name)) << name;
  EXPECT_EQ(ext.files_extracted, 3u);
}

// A wrong password fails the first file's check byte or verifier (message 6), except once
// in 256 random headers (65,536 salts), where it passes and the file's CRC-32 (code)
// refuses it instead.
TEST_P(BuilderEncrypted, IsRefusedWithAWrongPassword) {
  install_packed("open sesame");
  set_password("open sesame ");
  EXPECT_EQ(run(), UNWIND_ERROR);
  std::string shown = only_box();
  if (shown == "Incorrect password specified") {
    EXPECT_EQ(ext.files_extracted, 0u);  // refused before the file was made
  } else {
    // The file was decoded with the wrong keys before its CRC-32 gave them away.
    EXPECT_EQ(shown.rfind("ZIP damaged: file C:\\out\\a.txt: Bad ", 0), 0u) << shown;
  }
  EXPECT_FALSE(file_present(out("a.txt")));
}

TEST_P(BuilderEncrypted, WithoutAPasswordNothingIsWritten) {
  install_packed("open sesame");
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), "No password specified");
  EXPECT_EQ(ext.files_extracted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BuilderEncrypted,
                         ::testing::Values(CIPHER_AES_256, CIPHER_ZIPCRYPTO));

using WrongPassword = ExtractTest;

TEST_F(WrongPassword, ThatPassesTheCheckByteIsCaughtByTheCrc) {
  const std::string secret(3000, 's');
  Local h = file_header("secret.txt", secret);
  h.flags = 1;
  std::string data = encrypt("right", secret, uint8_t(h.crc >> 24));
  h.compressed = uint32_t(data.size());
  // About one wrong password in 256 decrypts the header's last byte to the check byte.
  std::string wrong;
  crc32_build_table();
  for (int i = 0; wrong.empty() && i < 5000; ++i) {
    std::string candidate = "wrong" + std::to_string(i);
    if (crypt_check_header(reinterpret_cast<const uint8_t*>(data.data()), uint8_t(h.crc >> 24),
                           candidate.c_str()) == 0)
      wrong = candidate;
  }
  ASSERT_FALSE(wrong.empty());
  set_password(wrong.c_str());
  install(local_record(h) + data + central_record("secret.txt") + end_record());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box().rfind("ZIP damaged: file C:\\out\\secret.txt: Bad CRC ", 0), 0u);
  EXPECT_FALSE(file_present(out("secret.txt")));
}

// ---- the password's two forms ----------------------------------------------------------

// "pässwörd" as the prompt keeps it: UTF-8, and the host's ANSI code page (Latin-1).
const char UTF8_FORM[] = "p\xC3\xA4ssw\xC3\xB6rd";
const char ANSI_FORM[] = "p\xE4ssw\xF6rd";

struct FormCase {
  const char* what;
  const char* archive_form;  // the bytes the archiver encrypted with
  uint16_t method;
  bool other_passes;         // the other form passes the check byte too
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.what; }

class PasswordForms : public ExtractTest, public ::testing::WithParamInterface<FormCase> {};

// Whichever form the archiver took, the typed password unpacks the entry, and so does the
// entry after it: when both forms pass the check byte, the first file made with the wrong
// one fails its CRC and is written again with the other; nothing wrong stays.
TEST_P(PasswordForms, TheTypedPasswordOpensTheEntryInEitherForm) {
  const FormCase& c = GetParam();
  const char* other = c.archive_form == UTF8_FORM ? ANSI_FORM : UTF8_FORM;
  std::string base;
  for (int i = 0; i < 700; ++i) base += "line " + std::to_string(i) + "\n";
  std::string entry =
      encrypted_entry("secret.txt", base, c.method, c.archive_form, {{other, c.other_passes}});
  install(Archive().raw(entry, "secret.txt").file("after.txt", "after").finish());
  set_password(UTF8_FORM, ANSI_FORM);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(box_texts(), std::vector<std::string>{});
  EXPECT_EQ(read_file(out("secret.txt")), base);
  EXPECT_EQ(read_file(out("after.txt")), "after");
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"after.txt", "secret.txt"}));
  EXPECT_EQ(ext.files_extracted, 2u);
  EXPECT_EQ(ext.bytes_done, uint32_t(base.size()) / 2048 * 2048) << "each piece counted once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordForms,
    ::testing::Values(FormCase{"utf8", UTF8_FORM, 0, false},
                      FormCase{"ansi", ANSI_FORM, 0, false},
                      FormCase{"ansi_deflated", ANSI_FORM, 8, false},
                      FormCase{"utf8_ansi_passes_too", UTF8_FORM, 0, true},
                      FormCase{"ansi_utf8_passes_too", ANSI_FORM, 0, true},
                      FormCase{"ansi_utf8_passes_too_deflated", ANSI_FORM, 8, true}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.what); });

using WrongPasswordForms = ExtractTest;

// A wrong password is refused by the check byte when both forms fail it, and by the CRC,
// with the file removed, when one or both pass it by chance.
TEST_F(WrongPasswordForms, AreRefusedWithNoFileLeft) {
  const std::string bad_crc = "ZIP damaged: file C:\\out\\secret.txt: Bad CRC ";
  struct Row {
    bool utf8_passes, ansi_passes;
    std::string shown;  // the box, or the start of it
  } rows[] = {{false, false, "Incorrect password specified"},
              {true, false, bad_crc},
              {false, true, bad_crc},
              {true, true, bad_crc}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.utf8_passes) + std::to_string(row.ansi_passes));
    install(Archive()
                .raw(encrypted_entry("secret.txt", "tiny", 0, "right",
                                     {{UTF8_FORM, row.utf8_passes}, {ANSI_FORM, row.ansi_passes}}),
                     "secret.txt")
                .finish());
    set_password(UTF8_FORM, ANSI_FORM);
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box().rfind(row.shown, 0), 0u) << only_box();
    EXPECT_FALSE(file_present(out("secret.txt")));
    host_boxes().clear();
  }
}

}  // namespace
