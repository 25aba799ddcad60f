// Crafted ZIP bytes for the extraction tests: local headers with any field chosen,
// central headers, end records, descriptors and the PK00 marker, plus a small builder of
// whole archives; and ExtractTest, which installs an archive as the running
// self-extractor on a temp drive C: and runs the extraction driver over it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_control.h"

namespace zipfx {

std::string le16(uint32_t v);
std::string le32(uint32_t v);
uint32_t crc_of(const std::string& data);
std::string deflate_raw(const std::string& data);
// Sample contents: text that packs well, and noise that does not, each made from `seed`.
std::string text_of(size_t size, unsigned seed);
std::string noise_of(size_t size, uint32_t seed);
// Traditional PKWARE encryption of `data` behind a 12-byte header whose last byte is
// `check_byte`; `salt` picks the header's first eleven bytes, which decide whether a wrong
// password passes the check byte.
std::string encrypt(const std::string& password, const std::string& data, uint8_t check_byte,
                    uint32_t salt = 0);

// Every field of a local header as written.
struct Local {
  uint16_t version = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0x6000;  // 12:00:00
  uint16_t date = 0x5021;  // 2020-01-01
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  std::string name;
  std::string extra;
};

std::string local_record(const Local& h);  // signature, 26 bytes, name, extra
// The central record of the entry last written by local_record under `name`, with its
// fields (a name never written gets the fields of an empty stored file). The local
// header's offset is left 0: the walk never follows it.
std::string central_record(const std::string& name, const std::string& extra = "",
                           const std::string& comment = "");
// The central record with the fields, name and extra field of `h`.
std::string central_of(const Local& h, const std::string& comment = "");
// The end record: the central directory on disk `central_disk` (from 0) at `central_offset`
// (ExtractTest::install and build_fake_sfx place it in a single file).
std::string end_record(const std::string& comment = "", uint32_t central_offset = 0,
                       uint16_t central_disk = 0);
// In `file`, where an archive starts at `archive_at`: sets the end record's central
// directory offset to where the first central record lies, as the builder writes it, and
// answers the end record's offset; 0 when the archive lacks either.
uint32_t place_central_directory(std::string& file, size_t archive_at);
std::string descriptor(uint32_t crc, uint32_t compressed, uint32_t uncompressed);
std::string pk00();
std::string sig_descriptor_bytes();

// One file entry with consistent sizes and CRC: method 0 or 8.
Local file_header(const std::string& name, const std::string& data, uint16_t method = 0);
std::string file_entry(const std::string& name, const std::string& data, uint16_t method = 0);
std::string folder_entry(const std::string& name);

// A password (in one of its forms) and whether it must pass an entry's check byte.
struct CheckByte {
  const char* password;
  bool passes;
};
// The local header and encrypted data of a file entry of `data`, encrypted with
// `password` behind a header salted until each check holds (a wrong password passes about
// one check byte in 256).
std::string encrypted_entry(const std::string& name, const std::string& data, uint16_t method,
                            const char* password, const std::vector<CheckByte>& checks);

// WinZip AES, written from WinZip's note with OpenSSL: `payload` as an AES entry stores it
// (a fixed salt of the strength's size, verifier, data in CTR mode, 10-byte code), and
// the AES extra field (id, size, version, vendor, strength, method inside).
std::string aes_data(const std::string& password, const std::string& payload, int strength);
std::string aes_field(uint16_t version, int strength, uint16_t method,
                      const std::string& vendor = "AE");

// Whole archives: entries, then one central header per entry, then the end record.
struct Archive {
  std::string body;
  std::vector<std::string> centrals;
  Archive& file(const std::string& name, const std::string& data, uint16_t method = 0);
  Archive& folder(const std::string& name);
  // Bytes as given; with a `central_name`, an entry: its central record has the fields, name
  // and extra field of the local header the bytes start with (or, without one, the fields
  // of the last local header written under central_name).
  Archive& raw(const std::string& bytes, const std::string& central_name = "");
  std::string finish() const;
};

std::string read_file(const std::string& host_path);
bool file_present(const std::string& host_path);
// Every file and folder below `root`, as relative paths ("a/b.txt", "a/").
std::vector<std::string> tree(const std::string& root);
int run_command(const std::string& command);

}  // namespace zipfx

// A temp folder as drive C:, the archive installed as C:\SFX\SETUP.EXE behind a stub
// prefix, the process state the extraction needs, and unzip_folder C:\out.
class ExtractTest : public ::testing::Test {
 public:
  static std::string read_failure(int code);  // message 36 for C:\SFX\SETUP.EXE + " <code>"

 protected:
  void SetUp() override;
  void TearDown() override;
  // Installs `archive` behind `prefix_size` bytes of stub and opens it as the archive.
  void install(const std::string& archive, uint32_t prefix_size = 1000);
  // Runs the extraction driver and answers its code.
  int run();
  std::string out(const std::string& relative = "") const;  // host path below C:\out
  // Texts of the boxes shown so far, in order.
  std::vector<std::string> box_texts() const;
  // The text of the one box shown after the first `shown_before`; a failure when there
  // is not exactly one.
  std::string only_box(size_t shown_before = 0) const;
  // The password as the prompt keeps it: UTF-8, and the ANSI form when that differs.
  void set_password(const char* password, const char* ansi = nullptr);

  std::string root;  // host folder behind C:
};
