// 7zAES on archives 7zz and py7zr encrypted (file data, and with 7zz -mhe=on the header),
// decrypted in pieces of one block up to all at once, with passwords in and out of ASCII;
// a wrong password, which 7zAES cannot tell and the LZMA2 stream behind it does; the
// properties it refuses; and no CNG.
#include <gtest/gtest.h>

#include "codecs/sevenz_aes.h"
#include "codecs/winzip_aes.h"
#include "platform/host_control.h"
#include "sevenz_fixture.h"

namespace {

using sevenzfx::Bytes;
using sevenzfx::Folder;

const Bytes AES_ID = {6, 0xF1, 7, 1};

class SevenZipAesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reset();
    aes_state = AesState();
    dir = sevenzfx::make_temp_dir();
    for (int i = 0; i < 2000; ++i) {
      std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the secret text\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    sevenzfx::write_file(dir + "/f.txt", text);
  }
  void TearDown() override {
    EXPECT_EQ(host_cng_open_handles(), 0);
    sevenzfx::remove_tree(dir);
  }
  Folder archive(const std::string& command, const std::string& password = "") {
    EXPECT_TRUE(sevenzfx::run("cd '" + dir + "' && rm -f a.7z && " + command)) << command;
    Folder f = sevenzfx::first_folder(sevenzfx::read_file(dir + "/a.7z"), password);
    bool encrypted = false;
    for (auto& c : f.coders) encrypted |= c.id == AES_ID;
    EXPECT_TRUE(encrypted) << command;
    return f;
  }
  std::string dir;
  Bytes text;
};

TEST_F(SevenZipAesTest, ArchivesOf7zzAndPy7zrDecrypt) {
  struct Case {
    const char* tool;
    std::string command;
    std::string password;
  } cases[] = {
      {"7zz", "7zz a -t7z -psecret a.7z f.txt", "secret"},
      {"7zz, header encrypted too", "7zz a -t7z -mhe=on '-pPässwörd €' a.7z f.txt", "Pässwörd €"},
      {"py7zr", "/usr/bin/python3 -c \"import py7zr; z = py7zr.SevenZipFile('a.7z', 'w', "
                "password='py 7 zr'); z.write('f.txt'); z.close()\"",
       "py 7 zr"},
  };
  for (const Case& c : cases) {
    Folder f = archive(c.command, c.password);
    for (size_t chunk : {size_t(16), size_t(1000), size_t(1) << 30}) {
      std::string error;
      EXPECT_EQ(sevenzfx::decode_folder(f, c.password, chunk, &error), text)
          << c.tool << ", chunks of " << chunk;
      EXPECT_EQ(error, "") << c.tool << ", chunks of " << chunk;
    }
  }
}

// The key of the last password is kept: another password, and the first one again, must
// each get their own key.
TEST_F(SevenZipAesTest, AWrongPasswordShowsInTheStreamBehind) {
  Folder f = archive("7zz a -t7z -psecret a.7z f.txt");
  for (const char* password : {"secret", "Secret", "secret ", "", "secret"}) {
    std::string error;
    Bytes out = sevenzfx::decode_folder(f, password, 4096, &error);
    if (std::string(password) == "secret") {
      EXPECT_EQ(out, text);
      EXPECT_EQ(error, "");
    } else {
      // 7zAES starts with any password; LZMA2 fails on what it makes.
      EXPECT_EQ(error.substr(0, 8), "liblzma:") << "'" << password << "'";
    }
  }
}

TEST_F(SevenZipAesTest, RefusesPropertiesOutOfRange) {
  const WCHAR password[] = {'p', 0};
  struct Case {
    const char* what;
    Bytes properties;
    uint32_t salt_and_iv;  // filler bytes behind the properties
    int expected;
  } cases[] = {
      {"no bytes", {}, 0, SEVENZ_AES_BAD_PROPERTIES},
      {"cycles power 25", {25}, 0, SEVENZ_AES_BAD_PROPERTIES},
      {"cycles power 63 (the raw key form)", {63}, 0, SEVENZ_AES_BAD_PROPERTIES},
      {"salt flag without its size byte", {0x80 | 5}, 0, SEVENZ_AES_BAD_PROPERTIES},
      {"salt and IV shorter than said", {0xC0 | 5, 0x11}, 3, SEVENZ_AES_BAD_PROPERTIES},
      {"a byte too many", {5}, 1, SEVENZ_AES_BAD_PROPERTIES},
      {"no salt, no IV", {5}, 0, SEVENZ_AES_OK},
      {"16 bytes of IV", {0x40 | 5, 0x0F}, 16, SEVENZ_AES_OK},
      {"16 of salt, 16 of IV", {0xC0 | 5, 0xFF}, 32, SEVENZ_AES_OK},
  };
  for (Case& c : cases) {
    c.properties.insert(c.properties.end(), c.salt_and_iv, 3);
    SevenZipAes aes;
    EXPECT_EQ(sevenz_aes_start(&aes, c.properties.data(), uint32_t(c.properties.size()),
                               password),
              c.expected)
        << c.what;
    sevenz_aes_end(&aes);
  }
}

TEST_F(SevenZipAesTest, WithoutCngItSaysSo) {
  host_offer_cng(CNG_ABSENT);
  const uint8_t properties[] = {5};
  const WCHAR password[] = {'p', 0};
  SevenZipAes aes;
  EXPECT_EQ(sevenz_aes_start(&aes, properties, 1, password), SEVENZ_AES_NO_CNG);
  sevenz_aes_end(&aes);
}

}  // namespace
