/*
 * Builds ZIP archives byte by byte for the extraction tests and runs the extractor over them. Each
 * record is written from a Local that holds the header fields. local_record remembers every header
 * it writes, by name, in a process-wide map, so a later central_record copies the same fields.
 * Archive chains entries and their central records, then adds an end record whose directory offset
 * is 0. ExtractTest::install puts the archive behind a stub prefix, patches that offset with
 * place_central_directory and opens the file; SetUp must already have mapped the temp drive and
 * allocated the extractor's buffers, and TearDown releases them. encrypt and aes_data compute
 * ciphertext with their own code and OpenSSL, not with the extractor's codecs.
 */
#include "zip_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "codecs/crc32.h"
#include "codecs/crypt.h"
#include "codecs/inflate.h"
#include "codecs/winzip_aes.h"
#include "extract/driver.h"
#include "extract/extract_state.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "extract/span.h"
#include "extract/walker.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/resources.h"
#include "ui/ui.h"

namespace zipfx {

// Only the low 16 bits are kept, low byte first.
std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Built from two halves, so le32(0x12345678) gives the bytes 78 56 34 12.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

uint32_t crc_of(const std::string& data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// Picks from a 15-character alphabet at index (i*seed + i/7) % 15. With seed 0 the index is (i/7)
// % 15, so each character repeats seven times; the small alphabet and runs make the text compress
// well.
std::string text_of(size_t size, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < size; ++i) s += char("abcdefgh ijklm\n"[(i * seed + i / 7) % 15]);
  return s;
}

// A linear congruential generator whose state advances before each byte. The char keeps bits 23 to
// 30 of the state, so the output does not compress.
std::string noise_of(size_t size, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += char(seed >> 23);
  }
  return s;
}

// windowBits -15 asks for raw deflate with no zlib header or trailer, which is the form method 8
// entries store.
std::string deflate_raw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer is deflateBound plus slack, so the single Z_FINISH call below can finish the
  // stream; the output is then cut to total_out.
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

struct Keys {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  // One byte of the reflected CRC-32 with polynomial 0xEDB88320, computed bit by bit with no
  // table.
  static uint32_t crc_step(uint32_t crc, uint8_t c) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  // Mixes one plaintext byte into all three keys; k1 takes k0's low byte and k2 takes k1's top
  // byte, so the order of the three steps matters.
  void update(uint8_t c) {
    k0 = crc_step(k0, c);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crc_step(k2, uint8_t(k1 >> 24));
  }
  // The keystream byte depends only on the low 16 bits of k2 and does not change the keys.
  uint8_t stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return uint8_t((t * (t ^ 1)) >> 8);
  }
};

}  // namespace

std::string encrypt(const std::string& password, const std::string& data, uint8_t check_byte,
                    uint32_t salt) {
  Keys keys;
  for (char c : password) keys.update(uint8_t(c));
  // Fixed filler for the first eleven header bytes; only the salt below changes them.
  std::string plain = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB";
  // XORs byte i of salt into header byte i for i from 0 to 3; for example, salt 0x0102 flips byte
  // 0 by 0x02 and byte 1 by 0x01.
  for (int i = 0; i < 4; ++i) plain[size_t(i)] = char(plain[size_t(i)] ^ (salt >> (8 * i)));
  plain += char(check_byte);
  plain += data;
  std::string out;
  // Each byte is XORed with the current keystream byte, then the keys are updated with the
  // plaintext byte. A decryptor must therefore update with each decrypted byte, and the 12 header
  // bytes drive the keys before any data byte.
  for (char c : plain) {
    out += char(uint8_t(c) ^ keys.stream());
    keys.update(uint8_t(c));
  }
  return out;
}

namespace {
// The local headers written, by name: their central records take the same fields.
std::map<std::string, Local>& written_locals() {
  static std::map<std::string, Local> locals;
  return locals;
}
}  // namespace

std::string local_record(const Local& h) {
  // A later write under the same name replaces the earlier one. The map is never cleared here, so
  // entries last for the whole process.
  written_locals()[h.name] = h;
  // 4 signature bytes plus 26 bytes of fixed fields make the 30-byte fixed part that parse_local
  // below expects.
  return std::string("PK\3\4", 4) + le16(h.version) + le16(h.flags) + le16(h.method) +
         le16(h.time) + le16(h.date) + le32(h.crc) + le32(h.compressed) +
         le32(h.uncompressed) + le16(uint32_t(h.name.size())) +
         le16(uint32_t(h.extra.size())) + h.name + h.extra;
}

std::string central_record(const std::string& name, const std::string& extra,
                           const std::string& comment) {
  auto found = written_locals().find(name);
  // A name never written gets a default Local: stored, zero sizes and CRC, version 20.
  Local h = found == written_locals().end() ? Local() : found->second;
  h.name = name;
  h.extra = extra;
  return central_of(h, comment);
}

std::string central_of(const Local& h, const std::string& comment) {
  const std::string& name = h.name;
  const std::string& extra = h.extra;
  std::string r("PK\1\2", 4);
  r += le16(20) + le16(h.version) + le16(h.flags) + le16(h.method) + le16(h.time) +
       le16(h.date) + le32(h.crc) + le32(h.compressed) + le32(h.uncompressed);
  r += le16(uint32_t(name.size())) + le16(uint32_t(extra.size())) +
       le16(uint32_t(comment.size()));
  r += std::string(12, '\0');  // disk, attributes, local offset
  return r + name + extra + comment;
}

std::string end_record(const std::string& comment, uint32_t central_offset,
                       uint16_t central_disk) {
  // After the signature come disk 0, the central directory's disk, and 8 zero bytes for both entry
  // counts and the directory size; then the offset and the comment.
  return std::string("PK\5\6", 4) + le16(0) + le16(central_disk) + std::string(8, '\0') +
         le32(central_offset) + le16(uint32_t(comment.size())) + comment;
}

uint32_t place_central_directory(std::string& file, size_t archive_at) {
  // Takes the last end signature in the file and the first central signature at or after the
  // archive's start.
  size_t end = file.rfind(std::string("PK\5\6", 4));
  size_t central = file.find(std::string("PK\1\2", 4), archive_at);
  // Answers 0 when either signature is missing, when they are out of order, or when the 22-byte
  // fixed end record does not fit before the file ends.
  if (end == std::string::npos || end < archive_at || central == std::string::npos ||
      central > end || end + 22 > file.size())
    return 0;
  // The offset field sits 16 bytes into the end record. It gets the central directory's position
  // in the whole file, prefix included; with a 1000-byte prefix and 500 bytes of entries, that is
  // 1500.
  file.replace(end + 16, 4, le32(uint32_t(central)));
  return uint32_t(end);
}

std::string descriptor(uint32_t crc, uint32_t compressed, uint32_t uncompressed) {
  return std::string("PK\7\x08", 4) + le32(crc) + le32(compressed) + le32(uncompressed);
}

std::string pk00() { return std::string("PK00", 4); }
std::string sig_descriptor_bytes() { return std::string("PK\7\x08", 4); }

Local file_header(const std::string& name, const std::string& data, uint16_t method) {
  Local h;
  h.name = name;
  h.method = method;
  h.crc = crc_of(data);
  h.uncompressed = uint32_t(data.size());
  // Deflates a second time only to learn the compressed size; file_entry deflates again for the
  // stored bytes.
  h.compressed = uint32_t(method == 8 ? deflate_raw(data).size() : data.size());
  return h;
}

std::string encrypted_entry(const std::string& name, const std::string& data, uint16_t method,
                            const char* password, const std::vector<CheckByte>& checks) {
  crc32_build_table();
  Local h = file_header(name, data, method);
  h.flags = 1;
  // The check byte is the CRC's top byte, which is what crypt_check_header is given below.
  uint8_t check_byte = uint8_t(h.crc >> 24);
  std::string stored = method == 8 ? deflate_raw(data) : data;
  // Tries salts from 0 upward. With empty data, encrypt yields just the 12-byte header, and each
  // check's pass or fail must match c.passes. A wrong password that must pass takes about 256
  // tries on average.
  for (uint32_t salt = 0; salt < 4000000; ++salt) {
    std::string header = encrypt(password, "", check_byte, salt);
    bool fits = true;
    for (const CheckByte& c : checks)
      fits = fits && (crypt_check_header(reinterpret_cast<const uint8_t*>(header.data()),
                                         check_byte, c.password) == 0) == c.passes;
    if (!fits) continue;
    // Encrypts again with the salt found, so the data follows the same header. The compressed size
    // then counts the 12 header bytes.
    std::string sealed = encrypt(password, stored, check_byte, salt);
    h.compressed = uint32_t(sealed.size());
    return local_record(h) + sealed;
  }
  // A non-fatal gtest failure; the caller gets an empty entry.
  ADD_FAILURE() << "no salt gives the header asked for";
  return "";
}

std::string file_entry(const std::string& name, const std::string& data, uint16_t method) {
  return local_record(file_header(name, data, method)) +
         (method == 8 ? deflate_raw(data) : data);
}

std::string folder_entry(const std::string& name) {
  Local h;
  h.name = name;
  return local_record(h);
}

Archive& Archive::file(const std::string& name, const std::string& data, uint16_t method) {
  body += file_entry(name, data, method);
  // Works only because local_record has just stored this name's fields, which central_record then
  // copies.
  centrals.push_back(central_record(name));
  return *this;
}

Archive& Archive::folder(const std::string& name) {
  body += folder_entry(name);
  centrals.push_back(central_record(name));
  return *this;
}

namespace {

// The local header at the start of `b`, if one is there whole.
bool parse_local(const std::string& b, Local& h) {
  // Little-endian reads at byte offsets; u32 joins two u16 reads.
  auto u16 = [&b](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
  auto u32 = [&u16](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  // A whole local header needs at least the 30 fixed bytes plus the name and extra lengths it
  // declares, checked next.
  if (b.size() < 30 || b.compare(0, 4, std::string("PK\3\4", 4)) != 0) return false;
  size_t name_length = u16(26), extra_length = u16(28);
  if (b.size() < 30 + name_length + extra_length) return false;
  h.version = u16(4);
  h.flags = u16(6);
  h.method = u16(8);
  h.time = u16(10);
  h.date = u16(12);
  h.crc = u32(14);
  h.compressed = u32(18);
  h.uncompressed = u32(22);
  h.name = b.substr(30, name_length);
  h.extra = b.substr(30 + name_length, extra_length);
  return true;
}

}  // namespace

Archive& Archive::raw(const std::string& bytes, const std::string& central_name) {
  body += bytes;
  Local h;
  // Without a central_name the bytes get no central record, so they lie between entries as bare
  // data.
  if (!central_name.empty())
    centrals.push_back(parse_local(bytes, h) ? central_of(h) : central_record(central_name));
  return *this;
}

std::string Archive::finish() const {
  std::string r = body;
  for (const std::string& c : centrals) r += c;
  // end_record's default offset is 0; install fixes it later through place_central_directory.
  return r + end_record();
}

std::string read_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_present(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0;
}

static void walk_tree(const std::string& root, const std::string& rel,
                      std::vector<std::string>& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    // lstat does not follow symbolic links, so a link to a folder is listed as a file and never
    // walked into.
    if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Folders end in "/" and come before their contents, which are added by the recursive call.
      out.push_back(path + "/");
      walk_tree(root, path, out);
    } else {
      out.push_back(path);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}

std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  walk_tree(root, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Answers system()'s raw status; on POSIX, exit code 1 shows as 256.
int run_command(const std::string& command) { return system(command.c_str()); }

}  // namespace zipfx

// ---- ExtractTest ---------------------------------------------------------------------

namespace {

// Pointers are freed before the structs holding them are reset, since the reset loses them.
// Running it when nothing is allocated only resets state.
void release_extract_state() {
  for (uint8_t** block : {&inflate_window, &reader.in_buffer, &sink.out_buffer})
    if (*block) LocalFree(*block), *block = nullptr;
  for (char** block : {&app.message_buffer, &app.password})
    if (*block) GlobalFree(GlobalHandle(*block)), *block = nullptr;
  // resource_block is not set to null here; the AppState reset below clears it.
  if (app.resource_block) GlobalFree(GlobalHandle(app.resource_block));
  if (archive_handle) _lclose(archive_handle);
  archive_handle = 0;
  if (ext.output_file) _lclose(ext.output_file);
  // Withdraws both frames so no jump target from a test outlives it.
  frame_withdraw(&extraction_frame);
  frame_withdraw(&startup_frame);
  app = AppState();
  ext = ExtractState();
  progress_state = ProgressState();
  aes_state = AesState();  // the host's CNG objects behind it went with host_reset
  span = SpanState{false, false, 1};
  memory_mode = false;
}

}  // namespace

void ExtractTest::SetUp() {
  host_reset();
  release_extract_state();
  // mkdtemp fills in the X's of pattern in place, and root copies the result.
  char pattern[] = "/tmp/sfx-extract-XXXXXX";
  root = mkdtemp(pattern);
  host_map_drive('C', root);
  host_set_current_directory("C:\\");
  // The folder behind C:\SFX, where install writes SETUP.EXE to match self_path.
  mkdir((root + "/SFX").c_str(), 0755);
  strcpy(app.self_path, "C:\\SFX\\SETUP.EXE");
  strcpy(app.unzip_folder, "C:\\out");
  app.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
  app.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
  app.main_window = reinterpret_cast<HWND>(uintptr_t(0xD1A));
  app.message_buffer = static_cast<char*>(GlobalAlloc(GHND, MESSAGE_BUFFER_SIZE));
  assemble_signatures();
  crc32_build_table();
  inflate_window = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOCATION));
  reader.in_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  sink.out_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, IO_BUFFER_SIZE));
  config_block = ConfigBlock();
  config_block.total_uncompressed = 1000000;
  // Resources unpack inside a frame: a failure there must not leave the test.
  if (OPEN_FRAME(startup_frame) == 0) unpack_resources();
  // Withdrawn on both paths, whether or not unpack_resources failed.
  frame_withdraw(&startup_frame);
  ASSERT_TRUE(app.resource_block != nullptr) << "the message table did not unpack";
  // Tests count boxes from zero; any box shown during startup is dropped.
  host_boxes().clear();
}

void ExtractTest::TearDown() {
  // Error boxes have only OK, so they need no script; any other box does.
  int ok_only = 0;
  // The low four style bits pick the buttons, and MB_OK is 0 there, so this counts the boxes with
  // only OK.
  for (const RecordedBox& box : host_boxes()) ok_only += (box.style & 0xF) == MB_OK;
  EXPECT_LE(host_unscripted_boxes(), ok_only) << "a question came up with no scripted answer";
  release_extract_state();
  host_reset();
  // The quotes keep the mkdtemp path as one shell word.
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
}

void ExtractTest::install(const std::string& archive, uint32_t prefix_size) {
  // The stub prefix is filled with 'S' bytes, so no ZIP signature appears in it.
  std::string image = std::string(prefix_size, 'S') + archive;
  // Gets 0 when the archive has no end or central record, for tests that leave them out.
  config_block.eocd_offset = zipfx::place_central_directory(image, prefix_size);
  std::ofstream f(root + "/SFX/SETUP.EXE", std::ios::binary);
  f << image;
  f.close();
  config_block.archive_start = prefix_size;
  // Closes any earlier handle, so install can be called twice in one test.
  if (archive_handle) _lclose(archive_handle);
  archive_handle = _lopen(app.self_path, OF_READ | OF_SHARE_DENY_WRITE);
  // A fatal assertion; only install returns, and the test goes on.
  ASSERT_NE(archive_handle, HFILE_ERROR);
}

int ExtractTest::run() { return ExtractionDriver(); }

std::string ExtractTest::out(const std::string& relative) const {
  // unzip_folder is C:\out and C: is root, so an output path becomes root/out/relative.
  return root + "/out" + (relative.empty() ? "" : "/" + relative);
}

std::vector<std::string> ExtractTest::box_texts() const {
  std::vector<std::string> texts;
  for (const RecordedBox& b : host_boxes()) texts.push_back(b.text);
  return texts;
}

std::string ExtractTest::only_box(size_t shown_before) const {
  EXPECT_EQ(host_boxes().size(), shown_before + 1) << "expected exactly one message box";
  // With more than one box it still answers the last one, after the failure above; with none it
  // answers empty.
  return host_boxes().size() > shown_before ? host_boxes().back().text : "";
}

std::string ExtractTest::read_failure(int code) {
  return "Error reading C:\\SFX\\SETUP.EXE.  Possible cause: bad disk or file transfer error. <" +
         std::to_string(code) + ">";
}

void ExtractTest::set_password(const char* password, const char* ansi) {
  if (app.password) GlobalFree(GlobalHandle(app.password));
  app.password = app.password_ansi = nullptr;
  if (!password) return;
  size_t size = strlen(password) + 1;
  // A single block holds the UTF-8 password and, after its NUL, the ANSI form; password_ansi
  // points into it, so only app.password is freed. "pä" in UTF-8 (3 bytes) with a 2-byte ANSI form
  // needs 4 + 3 = 7 bytes, and the ANSI form starts at offset 4.
  app.password = static_cast<char*>(GlobalAlloc(GHND, size + (ansi ? strlen(ansi) + 1 : 0)));
  strcpy(app.password, password);
  if (ansi) app.password_ansi = strcpy(app.password + size, ansi);
}

namespace zipfx {

// Salt, verifier, data in CTR mode with the little-endian counter from 1, and HMAC-SHA1
// over the encrypted data cut to 10 bytes.
std::string aes_data(const std::string& password, const std::string& payload, int strength) {
  // Strength 1, 2 or 3 gives a 16, 24 or 32-byte key and a salt of 8, 12 or 16 bytes.
  int key = 8 * (strength + 1), salt_size = key / 2;
  std::string salt;
  // The salt is a fixed function of its index and the strength, so the output is the same on every
  // run.
  for (int i = 0; i < salt_size; ++i) salt += char(i * 37 + strength * 11 + 5);
  // PBKDF2 output in order: the AES key, the HMAC key of the same size, then the 2-byte verifier.
  std::vector<uint8_t> derived(size_t(2 * key + 2));
  PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                    reinterpret_cast<const uint8_t*>(salt.data()), salt_size, 1000, EVP_sha1(),
                    int(derived.size()), derived.data());
  const EVP_CIPHER* ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
  std::string body = payload;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Strength selects ecb[strength - 1], so only 1 to 3 are in range.
  EVP_EncryptInit_ex(ctx, ecb[strength - 1], nullptr, derived.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // CTR built from ECB: each 16-byte block encrypts a counter block whose first 8 bytes hold the
  // little-endian count and the rest stay 0. The second block's counter is 2, so block[0] = 2.
  for (size_t at = 0; at < body.size(); at += 16) {
    uint8_t block[16] = {}, stream[16];
    uint64_t counter = at / 16 + 1;
    for (int i = 0; i < 8; ++i) block[i] = uint8_t(counter >> (8 * i));
    int n = 0;
    EVP_EncryptUpdate(ctx, stream, &n, block, 16);
    // A final short block uses only as many keystream bytes as it needs, so there is no padding.
    for (size_t i = 0; i < 16 && at + i < body.size(); ++i) body[at + i] ^= char(stream[i]);
  }
  EVP_CIPHER_CTX_free(ctx);
  uint8_t code[20];
  unsigned code_size = 0;
  // The code covers the encrypted data, keyed with the second key-sized part of the derived bytes.
  HMAC(EVP_sha1(), derived.data() + key, key, reinterpret_cast<const uint8_t*>(body.data()),
       body.size(), code, &code_size);
  return salt + std::string(reinterpret_cast<char*>(derived.data()) + 2 * key, 2) + body +
         std::string(reinterpret_cast<char*>(code), 10);
}

std::string aes_field(uint16_t version, int strength, uint16_t method,
                      const std::string& vendor) {
  // Size 7 counts version 2, vendor 2, strength 1 and method 2 bytes. It is written as 7 whatever
  // the vendor's length.
  return le16(0x9901) + le16(7) + le16(version) + vendor + char(strength) + le16(method);
}

}  // namespace zipfx
