// Traditional decryption: archives encrypted by Info-ZIP zip and by this test's own
// encryptor decrypt to the exact bytes; wrong passwords fail the check byte about 255
// times in 256; the check byte comes from the time field when flag bit 3 is set.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/crypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encrypting side of the same key schedule, written from the application note.
struct Encryptor {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  explicit Encryptor(const std::string& password) {
    for (unsigned char c : password) update(c);
  }
  void update(uint8_t c) {
    // zlib's crc32 takes and gives the complemented register.
    k0 = ~uint32_t(crc32(~k0, &c, 1));
    k1 = (k1 + (k0 & 0xFF)) * 134775813 + 1;
    uint8_t top = uint8_t(k1 >> 24);
    k2 = ~uint32_t(crc32(~k2, &top, 1));
  }
  uint8_t stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return uint8_t(((t * (t ^ 1)) & 0xFFFF) >> 8);
  }
  uint8_t encrypt(uint8_t plain) {
    uint8_t c = plain ^ stream();
    update(plain);
    return c;
  }
};

struct ZipEntry {
  uint16_t flags = 0, method = 0, time = 0;
  uint32_t crc = 0;
  Bytes data;  // encryption header and data as stored
};

uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

ZipEntry first_entry(const Bytes& zip) {
  ZipEntry e;
  EXPECT_EQ(le32(zip, 0), 0x04034B50u);
  e.flags = le16(zip, 6);
  e.method = le16(zip, 8);
  e.time = le16(zip, 10);
  e.crc = le32(zip, 14);
  uint32_t size = le32(zip, 18);
  size_t start = 30 + le16(zip, 26) + le16(zip, 28);
  e.data.assign(zip.begin() + long(start), zip.begin() + long(start + size));
  return e;
}

class Crypt : public ::testing::Test {
 protected:
  void SetUp() override { crc32_build_table(); }
  // Checks the header with `password` and decrypts the rest of the entry.
  int open_entry(const ZipEntry& e, std::string password, Bytes* plain) {
    uint8_t check = (e.flags & 8) ? uint8_t(e.time >> 8) : uint8_t(e.crc >> 24);
    int r = crypt_check_header(e.data.data(), check, password.c_str());
    *plain = Bytes(e.data.begin() + CRYPT_HEADER_SIZE, e.data.end());
    crypt_decrypt_buffer(plain->data(), uint32_t(plain->size()));
    return r;
  }
};

Bytes run_info_zip(const Bytes& content, const std::string& options) {
  char dir[] = "/tmp/crypt-test-XXXXXX";
  std::string folder = mkdtemp(dir);
  std::ofstream(folder + "/plain.txt", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  std::string cmd = "cd '" + folder + "' && zip -q " + options + " -P pass out.zip plain.txt";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream in(folder + "/out.zip", std::ios::binary);
  Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  system(("rm -rf '" + folder + "'").c_str());
  return zip;
}

TEST_F(Crypt, InfoZipStoredEntryDecryptsWithTheRightPassword) {
  Bytes content;
  for (int i = 0; i < 3000; ++i) content.push_back(uint8_t("Vellox stub\n"[i % 12]));
  ZipEntry e = first_entry(run_info_zip(content, "-0"));
  ASSERT_EQ(e.flags & 1, 1);
  ASSERT_EQ(e.method, 0);
  Bytes plain;
  EXPECT_EQ(open_entry(e, "pass", &plain), 0);
  EXPECT_TRUE(plain == content);
  EXPECT_EQ(uint32_t(crc32(0, plain.data(), uInt(plain.size()))), e.crc);
}

TEST_F(Crypt, InfoZipDeflatedEntryDecryptsToTheDeflateStream) {
  Bytes content;
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) content.push_back(uint8_t('a' + rng() % 6));
  ZipEntry e = first_entry(run_info_zip(content, "-9"));
  ASSERT_EQ(e.method, 8);
  Bytes packed;
  ASSERT_EQ(open_entry(e, "pass", &packed), 0);
  Bytes out(content.size());
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = packed.data();
  z.avail_in = uInt(packed.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_TRUE(out == content);
}

// Hand-made entries: the check byte from the CRC's high byte, or from the time's high
// byte with flag bit 3; the keys run on from the header into the data.
TEST_F(Crypt, CheckByteFollowsFlagBitThree) {
  struct Row {
    uint16_t flags;
    uint16_t time;
    uint32_t crc;
  } rows[] = {{1, 0xAB12, 0x5566CDEF}, {1 | 8, 0xAB12, 0x5566CDEF}};
  Bytes content = {'s', 'e', 'c', 'r', 'e', 't'};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flags & 8 ? "bit 3 set" : "bit 3 clear");
    Encryptor enc("pw");
    ZipEntry e;
    e.flags = r.flags;
    e.time = r.time;
    e.crc = r.crc;
    uint8_t check = (r.flags & 8) ? 0xAB : 0x55;
    for (int i = 0; i < 11; ++i) e.data.push_back(enc.encrypt(uint8_t(i * 37)));
    e.data.push_back(enc.encrypt(check));
    for (uint8_t c : content) e.data.push_back(enc.encrypt(c));
    Bytes plain;
    EXPECT_EQ(open_entry(e, "pw", &plain), 0);
    EXPECT_TRUE(plain == content);
    // The other field's byte is not the check byte.
    ZipEntry swapped = e;
    swapped.flags ^= 8;
    EXPECT_EQ(open_entry(swapped, "pw", &plain), -1);
  }
}

TEST_F(Crypt, WrongPasswordsFailTheCheckByteAboutAllButOneTimeIn256) {
  ZipEntry e = first_entry(run_info_zip(Bytes(100, 'x'), "-0"));
  const int tries = 20000;
  int passed = 0;
  Bytes plain;
  for (int i = 0; i < tries; ++i) passed += open_entry(e, "wrong" + std::to_string(i), &plain) == 0;
  // Expected 78; the bounds sit more than four standard deviations away.
  EXPECT_GT(passed, 40);
  EXPECT_LT(passed, 120);
}

TEST_F(Crypt, KeyScheduleStartsFromTheThreeConstants) {
  crypt_init_keys("");
  EXPECT_EQ(crypt_keys.key0, 0x12345678u);
  EXPECT_EQ(crypt_keys.key1, 0x23456789u);
  EXPECT_EQ(crypt_keys.key2, 0x34567890u);
  Encryptor enc("Pass\xE9word");
  crypt_init_keys("Pass\xE9word");
  EXPECT_EQ(crypt_keys.key0, enc.k0);
  EXPECT_EQ(crypt_keys.key1, enc.k1);
  EXPECT_EQ(crypt_keys.key2, enc.k2);
  EXPECT_EQ(crypt_decrypt_byte(), enc.stream());
  uint32_t before = crypt_keys.key2;
  crypt_decrypt_byte();
  EXPECT_EQ(crypt_keys.key2, before) << "taking the keystream byte leaves the keys";
}

}  // namespace
