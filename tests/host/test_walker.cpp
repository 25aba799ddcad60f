// The archive walk over crafted archives: every way a record can be short or wrong, with
// the exact text the user sees, and the records that are passed over.
#include <string.h>

#include <fstream>
#include <sstream>

#include "extract/extract_state.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char BAD_HEADER[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char NAME_TOO_LONG[] =
    "Zip contains filenames longer than are allowed by\nWindows. Vellox Self-Extractor cannot "
    "process this\nZip file.";

// The 4-byte local signature plus 10 zero bytes, well short of the 30-byte fixed local header.
std::string short_local_header() { return std::string("PK\3\4", 4) + std::string(10, '\0'); }

struct FailureCase {
  const char* what;
  std::string archive;
  std::string expected;  // the one box's text
};

// Each instance takes one row of failure_cases() by its index.
class WalkerFailure : public ExtractTest, public ::testing::WithParamInterface<int> {};

// The table is rebuilt on every call. Because it is built the same way each time, an index taken
// at instantiation names the same row inside the test.
std::vector<FailureCase> failure_cases() {
  Local name_cut = file_header("abcdefghij", "x");
  // The 30-byte fixed header plus 3 of the 10 name bytes, so the name runs past the end of the
  // file.
  std::string cut_name = local_record(name_cut).substr(0, 30 + 3);
  // The 46-byte fixed central header plus 4 of the 10 name bytes.
  std::string central_cut = central_record("abcdefghij").substr(0, 46 + 4);
  return {
      {"no end record", file_entry("a.txt", "one"), ExtractTest::read_failure(9)},
      {"signature cut", file_entry("a.txt", "one") + "PK", ExtractTest::read_failure(9)},
      {"local header cut", short_local_header(), ExtractTest::read_failure(4)},
      {"local name cut", cut_name, ExtractTest::read_failure(1)},
      {"central header cut", file_entry("a.txt", "one") + std::string("PK\1\2", 4) + "short",
       ExtractTest::read_failure(6)},
      {"central name cut", central_cut, ExtractTest::read_failure(1)},
      {"end record cut", std::string("PK\5\6", 4) + "12345", ExtractTest::read_failure(7)},
      {"unknown signature", file_entry("a.txt", "one") + "ABCD" + end_record(), BAD_HEADER},
      {"descriptor signature first", sig_descriptor_bytes() + Archive().file("a", "1").finish(),
       BAD_HEADER},
      {"local name of 201 bytes", file_entry(std::string(201, 'n'), "x") + end_record(),
       NAME_TOO_LONG},
      {"central name of 201 bytes", central_record(std::string(201, 'c')) + end_record(),
       NAME_TOO_LONG},
  };
}

// Every row must show one error box with the default caption, unwind the run, and leave only the
// archive handle open.
TEST_P(WalkerFailure, ShowsOneBoxAndEndsTheRun) {
  FailureCase c = failure_cases()[size_t(GetParam())];
  SCOPED_TRACE(c.what);
  install(c.archive);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), c.expected);
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));
  EXPECT_EQ(host_boxes()[0].caption, "Vellox Self-Extractor");
  EXPECT_EQ(host_open_files(), 1) << "only the archive may stay open";
}

// The range is computed from the table itself, so adding a row adds an instance.
INSTANTIATE_TEST_SUITE_P(Table, WalkerFailure,
                         ::testing::Range(0, int(failure_cases().size())));

using Walker = ExtractTest;

// An end record where the first entry should be ends the walk cleanly: exit 0, no box, and not
// even the output folder is created.
TEST_F(Walker, AnEndRecordFirstEndsTheWalkWithNothingWritten) {
  install(end_record("a comment"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(ext.files_extracted, 0u);
  EXPECT_FALSE(file_present(out()));
}

// 200 bytes is the longest name accepted.
TEST_F(Walker, AcceptsAName200BytesLongButNot201EvenInTheCentralDirectoryOnly) {
  std::string name200(200, 'a');
  install(Archive().file(name200, "two hundred").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out(name200)), "two hundred");

  // Every entry is written before the long central name stops the run.
  std::string archive = file_entry("first.txt", "1") + file_entry("second.txt", "2") +
                        central_record("first.txt") + central_record("second.txt") +
                        central_record(std::string(201, 'z')) + end_record();
  // Both local entries come before any central record, so both are written before the 201-byte
  // central name is reached. The last box is checked in case others came first.
  install(archive);
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(box_texts().back(), NAME_TOO_LONG);
  EXPECT_EQ(read_file(out("first.txt")), "1");
  EXPECT_EQ(read_file(out("second.txt")), "2");
}

TEST_F(Walker, PassesOverPk00AtTheStart) {
  // The PK00 marker in front of the first local header is skipped rather than treated as an
  // unknown record.
  install(pk00() + Archive().file("a.txt", "alpha").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(out("a.txt")), "alpha");
}

TEST_F(Walker, PassesOverExtraFieldsCommentsAndCentralRecords) {
  Local h = file_header("x/y.bin", "payload");
  // 37 bytes of local extra field must be skipped by its length before the data is read.
  h.extra = std::string(37, '\xEE');
  std::string archive = local_record(h) + "payload" + file_entry("z.txt", "zed") +
                        central_record("x/y.bin", "extra!", "a comment") +
                        central_record("z.txt") + end_record("archive comment");
  install(archive);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("x/y.bin")), "payload");
  EXPECT_EQ(read_file(out("z.txt")), "zed");
  EXPECT_EQ(ext.files_extracted, 2u);
}

TEST_F(Walker, PassesOverTheTwoBytesOfADeflatedEmptyFolder) {
  Local folder;
  folder.name = "docs/";
  folder.method = 8;
  folder.compressed = 2;
  // The two bytes are the deflate stream the test name calls an empty folder's data. They must be
  // consumed so the next header lines up.
  std::string archive = local_record(folder) + std::string("\x03\x00", 2);
  install(Archive().raw(archive, "docs/").file("docs/a.txt", "in docs").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("docs/a.txt")), "in docs");
  // A name ending in "/" is made as a folder and does not count as an extracted file.
  EXPECT_EQ(ext.files_extracted, 1u) << "a folder entry is not counted";
}

TEST_F(Walker, PassesOverTheDataOfAFolderWhoseUncompressedSizeIsNotZero) {
  Local folder;
  folder.name = "odd/";
  folder.compressed = 5;
  folder.uncompressed = 5;
  // The folder's 5 data bytes begin with an end-record signature. They must be skipped by the
  // compressed size, not read as a record.
  install(Archive().raw(local_record(folder) + "PK\5\6x", "odd/").file("b.txt", "bee").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("b.txt")), "bee");
}

TEST_F(Walker, DescriptorWithSizesInTheLocalHeaderIsPassedOver) {
  Local h = file_header("d.txt", "described", 8);
  // Flag bit 3 announces a data descriptor behind the data. Here the local header also carries the
  // real sizes, and the descriptor is skipped.
  h.flags = 0x8;
  std::string data = deflate_raw("described");
  std::string entry = local_record(h) + data + descriptor(h.crc, h.compressed, h.uncompressed);
  install(Archive().raw(entry, "d.txt").file("after.txt", "next").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(read_file(out("d.txt")), "described");
  EXPECT_EQ(read_file(out("after.txt")), "next");
}

// With bit 3 set and zero sizes in the local header, the walk writes an empty file. It then reads
// the deflated bytes as the next record's signature, which gives BAD_HEADER after one counted
// file.
TEST_F(Walker, DescriptorWithZeroSizesWritesAnEmptyFileThenMeetsItsDataAsARecord) {
  Local h;
  h.name = "streamed.txt";
  h.flags = 0x8;
  h.method = 8;
  std::string data = deflate_raw("streamed content");
  std::string entry = local_record(h) + data +
                      descriptor(crc_of("streamed content"), uint32_t(data.size()), 16);
  install(Archive().raw(entry, "streamed.txt").finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), BAD_HEADER);
  EXPECT_TRUE(file_present(out("streamed.txt")));
  EXPECT_EQ(read_file(out("streamed.txt")), "");
  EXPECT_EQ(ext.files_extracted, 1u);
}

// An encrypted entry's data starts with its 12-byte encryption header; a compressed size
// below that (streamed entries carry 0 in the local header) cannot hold it. Each entry is
// followed by another, which must not be read as its data.
TEST_F(Walker, EncryptedEntryTooShortForItsHeaderIsACorruptArchive) {
  struct Case {
    const char* what;
    uint16_t flags;
    uint32_t compressed;
  } cases[] = {
      {"compressed size 5", 0x1, 5},
      {"compressed size 11", 0x1, 11},
      {"streamed, zero sizes", 0x1 | 0x8, 0},
  };
  // A password is set so the walk reaches the encrypted-entry path instead of stopping for a
  // prompt.
  set_password("secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boxes pile up across rows, so only the boxes after this count belong to the current row.
    size_t shown = host_boxes().size();
    Local h;
    h.name = "short.txt";
    h.flags = c.flags;
    h.compressed = c.compressed;
    h.uncompressed = c.compressed;
    std::string head = local_record(h);
    std::string entry = head + std::string(c.compressed, 'x');
    // A streamed entry also gets an all-zero descriptor behind its data.
    if (c.flags & 0x8) entry += descriptor(0, 0, 0);
    install(Archive().raw(entry, "short.txt").file("after.txt", "next").finish());
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(shown), BAD_HEADER);
    // The archive sits 1000 bytes into the file, so the handle must still sit just past the local
    // header when the run ends.
    EXPECT_EQ(_llseek(archive_handle, 0, FILE_CURRENT), LONG(1000 + head.size()))
        << "no byte of the entry's data may be read";
    EXPECT_FALSE(file_present(out("short.txt")));
    EXPECT_FALSE(file_present(out("after.txt")));
  }
}

// The last entry has bit 3 but not bit 0, so password_required is cleared and has_data_descriptor
// is set.
TEST_F(Walker, RecordsTheEntryFlagsForTheNextRun) {
  Local h = file_header("plain.txt", "p");
  h.flags = 0x8;
  install(Archive().raw(local_record(h) + "p" + descriptor(h.crc, 1, 1), "plain.txt").finish());
  app.password_required = true;
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(app.password_required) << "bit 0 of the last entry decides the next prompt";
  EXPECT_TRUE(ext.has_data_descriptor);
}

TEST_F(Walker, BuildsSignaturesFromTheirTails) {
  // Each signature is kept with a terminating NUL, so 5 bytes are compared.
  EXPECT_EQ(std::string(ext.sig_local, 5), std::string("PK\3\4\0", 5));
  EXPECT_EQ(std::string(ext.sig_central, 5), std::string("PK\1\2\0", 5));
  EXPECT_EQ(std::string(ext.sig_end, 5), std::string("PK\5\6\0", 5));
  EXPECT_EQ(std::string(ext.sig_descriptor, 5), std::string("PK\7\x08\0", 5));
  EXPECT_EQ(std::string(ext.sig_pk00, 5), std::string("PK00\0", 5));
}

// The stub must never look like a ZIP record to a tool that scans it, nor to its own walk
// when its archive is appended: no stretch of the built image may hold a signature.
TEST(StubImage, HoldsNoRecordSignature) {
  // The stub's built image, read whole. The test is skipped, not failed, when it is absent.
  std::ifstream in(SOURCE_DIR "/build/win32/sfx-stub.exe", std::ios::binary);
  if (!in) GTEST_SKIP() << "the Win32 stub is not built (make win32)";
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string image = bytes.str();
  // Only the last two bytes are printed so a failure names which signature was found.
  for (const char* signature : {"PK\3\4", "PK\1\2", "PK\5\6", "PK\7\x08", "PK00"})
    EXPECT_EQ(image.find(std::string(signature, 4)), std::string::npos)
        << "signature " << std::string(signature + 2, 2);
}

}  // namespace
