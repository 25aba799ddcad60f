// Zip64 through the walk: every way of carrying sizes and offsets in Zip64 fields and
// records unpacks the same files, and every kind of lie in them ends the run with the
// damaged-archive text; the meter's percentage past 4 GiB.
#include <string>
#include <vector>

#include "base/error_frame.h"
#include "extract/extract_state.h"
#include "ui/ui.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
// In a 32-bit size or offset field, this value sends the reader to the Zip64 extra field.
const uint32_t MARK = 0xFFFFFFFF;
// Every offset the builder writes adds this, because install puts these bytes before the archive.
const uint32_t PREFIX = 1000;  // the stub bytes ExtractTest::install puts first

// Little-endian: the low 32 bits first, then the high 32 bits.
std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// Extra-field header ID 0x0001, the length of the values, then the values.
std::string zip64_field(const std::string& values) {
  return le16(0x0001) + le16(uint32_t(values.size())) + values;
}

// Which 32-bit fields say "in the Zip64 field", and the lies to tell. A file offset of
// the archive's own records counts from the file's start, as in a finished self-extractor.
struct Plan {
  bool local_uncompressed = false, local_compressed = false;
  bool central_uncompressed = false, central_compressed = false, central_offset = false;
  bool end_record = false;      // a Zip64 end record and its locator
  bool descriptor = false;      // flag bit 3 and a descriptor behind the data
  bool local_field_always = false;  // a local Zip64 field with both sizes, marked or not
  std::string extra_before;     // another extra field before the Zip64 field
  uint16_t method = 0;
  // Lies
  int64_t central_compressed_lie = 0, central_uncompressed_lie = 0;
  uint64_t central_offset_value = 0;  // nonzero: this offset for the first entry
  // Bytes trimmed from the end of the local values. For example, 8 leaves only the uncompressed
  // size of the two.
  size_t local_field_cut = 0;         // bytes taken off the local field's end
  bool local_field_missing = false;
  // The field claims 8 more bytes than it holds, so it reaches past the extra field.
  bool local_field_overruns = false;  // its length reaches past the extra field
  bool central_field_missing = false;
  int64_t locator_lie = 0, end_offset_lie = 0, end_size_lie = 0;
  // 44 is the standard Zip64 end record's size, which leaves out the record's first 12 bytes.
  uint64_t end_record_size = 44;      // the Zip64 end record's own size field
  bool no_locator = false;
  std::string before_end;             // bytes between locator and end record
};

struct Item {
  std::string name, data;
};

// Lays out local entries, then the central directory, then the optional Zip64 end record and
// locator, then the classic end record. Every offset counts from the file's start, including
// PREFIX.
std::string build(const Plan& p, const std::vector<Item>& items) {
  std::string body, central;
  bool first = true;
  for (const Item& item : items) {
    std::string stored = p.method == 8 ? deflate_raw(item.data) : item.data;
    // This entry's local header offset in the final file, which the central record stores.
    uint64_t offset = PREFIX + body.size();
    Local h;
    h.name = item.name;
    h.method = p.method;
    h.crc = crc_of(item.data);
    h.flags = p.descriptor ? 0x8 : 0;
    h.uncompressed = p.local_uncompressed ? MARK : uint32_t(item.data.size());
    h.compressed = p.local_compressed ? MARK : uint32_t(stored.size());
    std::string values;
    // Values follow the Zip64 order: the uncompressed size, then the compressed size.
    if (p.local_uncompressed || p.local_field_always) values += le64(item.data.size());
    if (p.local_compressed || p.local_field_always) values += le64(stored.size());
    std::string field = zip64_field(values.substr(0, values.size() - p.local_field_cut));
    if (p.local_field_overruns) field = le16(0x0001) + le16(uint32_t(values.size() + 8)) + values;
    // The field is left out when there are no values or when the row wants it missing. An extra
    // field placed before it stays either way.
    h.extra = p.extra_before + (values.empty() || p.local_field_missing ? "" : field);
    body += local_record(h) + stored;
    // Any local Zip64 value makes the descriptor use 8-byte sizes: signature, CRC, then two 64-bit
    // sizes, 24 bytes in all.
    bool wide = !values.empty();
    if (p.descriptor)
      body += wide ? std::string("PK\7\x08", 4) + le32(h.crc) + le64(stored.size()) +
                         le64(item.data.size())
                   : descriptor(h.crc, uint32_t(stored.size()), uint32_t(item.data.size()));
    // The lies are signed and added to unsigned values, so -1 gives one less than the true size.
    uint64_t compressed = stored.size() + (first ? p.central_compressed_lie : 0);
    uint64_t uncompressed = item.data.size() + (first ? p.central_uncompressed_lie : 0);
    if (first && p.central_offset_value) offset = p.central_offset_value;
    std::string cvalues;
    if (p.central_uncompressed) cvalues += le64(uncompressed);
    if (p.central_compressed) cvalues += le64(compressed);
    if (p.central_offset) cvalues += le64(offset);
    std::string cextra = cvalues.empty() || p.central_field_missing ? "" : zip64_field(cvalues);
    // The 46 fixed bytes in order: signature, versions 45 made by and needed, flags, method, time,
    // date, CRC, both sizes, and the name and extra lengths. Then a zero comment length, disk, and
    // internal and external attributes, followed by the offset, the name and the Zip64 field.
    central += std::string("PK\1\2", 4) + le16(45) + le16(45) + le16(h.flags) + le16(p.method) +
               le16(h.time) + le16(h.date) + le32(h.crc) +
               le32(p.central_compressed ? MARK : uint32_t(compressed)) +
               le32(p.central_uncompressed ? MARK : uint32_t(uncompressed)) +
               le16(uint32_t(item.name.size())) + le16(uint32_t(cextra.size())) + le16(0) +
               le16(0) + le16(0) + le32(0) + le32(p.central_offset ? MARK : uint32_t(offset)) +
               item.name + cextra;
    first = false;
  }
  uint64_t central_at = PREFIX + body.size();
  std::string r = body + central;
  uint64_t count = items.size();
  if (p.end_record) {
    // Where the Zip64 end record starts. The locator points here unless told to lie.
    uint64_t record_at = PREFIX + r.size();
    // Signature, own size, versions, both disk numbers, both entry counts, then the central
    // directory's size and offset, each with its lie added.
    r += std::string("PK\6\6", 4) + le64(p.end_record_size) + le16(45) + le16(45) + le32(0) + le32(0) +
         le64(count) + le64(count) + le64(central.size() + p.end_size_lie) +
         le64(central_at + p.end_offset_lie);
    if (!p.no_locator)
      r += std::string("PK\6\7", 4) + le32(0) + le64(record_at + p.locator_lie) + le32(1);
    r += p.before_end;
  }
  // With a Zip64 end record, the classic end record marks its counts with 0xFFFF and its size and
  // offset with MARK. Otherwise it holds the real values.
  bool marks = p.end_record;
  return r + std::string("PK\5\6", 4) + le16(0) + le16(0) + le16(marks ? 0xFFFF : uint32_t(count)) +
         le16(marks ? 0xFFFF : uint32_t(count)) + le32(marks ? MARK : uint32_t(central.size())) +
         le32(marks ? MARK : uint32_t(central_at)) + le16(0);
}

// A short file at the top and a 70003-byte file in a subfolder.
const std::vector<Item> ITEMS = {{"a.txt", "first file, a few bytes"},
                                 {"sub/b.bin", std::string(70000, 'b') + "end"}};

using Zip64 = ExtractTest;

struct GoodRow {
  const char* what;
  Plan plan;
};

std::vector<GoodRow> good_rows() {
  std::vector<GoodRow> rows;
  // Each row starts from a default Plan, which uses no Zip64 and stores its data, and changes only
  // what it names.
  auto add = [&](const char* what, auto change) {
    Plan p;
    change(p);
    rows.push_back({what, p});
  };
  add("no Zip64 at all", [](Plan&) {});
  add("local sizes in the field", [](Plan& p) { p.local_uncompressed = p.local_compressed = true; });
  add("local compressed size only", [](Plan& p) { p.local_compressed = true; });
  add("local uncompressed size only", [](Plan& p) { p.local_uncompressed = true; });
  add("local and central sizes", [](Plan& p) {
    p.local_uncompressed = p.local_compressed = true;
    p.central_uncompressed = p.central_compressed = true;
  });
  add("central sizes and offset", [](Plan& p) {
    p.local_uncompressed = p.local_compressed = true;
    p.central_uncompressed = p.central_compressed = p.central_offset = true;
  });
  add("central offset only", [](Plan& p) { p.central_offset = true; });
  add("end record and locator only", [](Plan& p) { p.end_record = true; });
  add("everything, deflated", [](Plan& p) {
    p.local_uncompressed = p.local_compressed = true;
    p.central_uncompressed = p.central_compressed = p.central_offset = true;
    p.end_record = true;
    p.method = 8;
  });
  add("field behind a timestamp field", [](Plan& p) {
    p.extra_before = le16(0x5455) + le16(5) + std::string("\x01\0\0\0\0", 5);
    p.local_uncompressed = p.local_compressed = true;
  });
  add("8-byte descriptor sizes with a marked field", [](Plan& p) {
    p.local_uncompressed = p.local_compressed = true;
    p.descriptor = true;
  });
  add("8-byte descriptor sizes with an unmarked field", [](Plan& p) {
    p.local_field_always = true;
    p.descriptor = true;
  });
  return rows;
}

TEST_F(Zip64, EveryWayOfCarryingTheValuesUnpacksTheSameFiles) {
  for (const GoodRow& row : good_rows()) {
    SCOPED_TRACE(row.what);
    install(build(row.plan, ITEMS));
    // Boxes and the count are reset per row, and the output is removed after each row so the next
    // row's files are its own.
    host_boxes().clear();
    ext.files_extracted = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(host_boxes().empty()) << (host_boxes().empty() ? "" : host_boxes()[0].text);
    EXPECT_EQ(read_file(out("a.txt")), ITEMS[0].data);
    EXPECT_EQ(read_file(out("sub/b.bin")), ITEMS[1].data);
    EXPECT_EQ(ext.files_extracted, 2u);
    run_command("rm -rf '" + out() + "'");
  }
}

struct LieRow {
  const char* what;
  Plan plan;
  uint32_t files;  // entries unpacked before the lie is seen (a central record is held
                   // to its local header before the entry is written)
};

// Every row starts from a plan that routes everything through Zip64 fields and records, then adds
// one lie. The count says how many files are written before the lie is seen.
std::vector<LieRow> lie_rows() {
  std::vector<LieRow> rows;
  auto add = [&](const char* what, uint32_t files, auto change) {
    Plan p;
    p.local_uncompressed = p.local_compressed = true;
    p.central_uncompressed = p.central_compressed = p.central_offset = true;
    p.end_record = true;
    change(p);
    rows.push_back({what, p, files});
  };
  // The central sizes are compared with the local header before the first entry is written, so no
  // file appears.
  add("central compressed size disagrees", 0, [](Plan& p) { p.central_compressed_lie = 1; });
  add("central uncompressed size disagrees", 0, [](Plan& p) { p.central_uncompressed_lie = -1; });
  add("disagreement without a Zip64 end record", 0, [](Plan& p) {
    p.end_record = false;
    // The central value differs from the local one only above bit 31, which only a 64-bit
    // comparison can see.
    p.central_uncompressed_lie = 0x100000000;
  });
  add("local offset past the file", 2, [](Plan& p) { p.central_offset_value = 0x100000000; });
  // With no Zip64 offset, 0x7000000 sits in the 32-bit offset field itself.
  add("32-bit local offset past the central directory", 2, [](Plan& p) {
    p.central_offset = false;
    p.central_offset_value = 0x7000000;
  });
  // 15 of the 16 bytes remain, so the second size is cut inside its eight bytes.
  add("local field one byte short", 0, [](Plan& p) { p.local_field_cut = 1; });
  add("local field holds only one of two sizes", 0, [](Plan& p) { p.local_field_cut = 8; });
  add("local sizes marked without a field", 0, [](Plan& p) { p.local_field_missing = true; });
  add("local field runs past the extra field", 0, [](Plan& p) { p.local_field_overruns = true; });
  add("central values marked without a field", 0, [](Plan& p) { p.central_field_missing = true; });
  // The locator points one byte before the Zip64 end record.
  add("locator points before the record", 2, [](Plan& p) { p.locator_lie = -1; });
  add("locator points past the file", 2, [](Plan& p) { p.locator_lie = 0x100000000; });
  add("no locator", 2, [](Plan& p) { p.no_locator = true; });
  add("something between locator and end record", 2,
      [](Plan& p) { p.before_end = std::string("PK\1\2", 4); });
  add("end record's central offset past the file", 2,
      [](Plan& p) { p.end_offset_lie = 0x100000000; });
  // 46 is the fixed size of one central record.
  add("end record's central size wrong", 2, [](Plan& p) { p.end_size_lie = 46; });
  // Passing over the record's claimed extension must not take 2^33 seeks.
  add("end record's own size near 2^64", 2, [](Plan& p) { p.end_record_size = ~0ull - 7; });
  return rows;
}

TEST_F(Zip64, EveryLieEndsTheRunWithTheDamagedArchiveText) {
  for (const LieRow& row : lie_rows()) {
    SCOPED_TRACE(row.what);
    install(build(row.plan, ITEMS));
    host_boxes().clear();
    ext.files_extracted = 0;
    // The exit code is reset so the check reads the code this run set.
    exit_code = EXIT_OK;
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(only_box(), DAMAGED);
    EXPECT_EQ(exit_code, EXIT_DAMAGED);
    EXPECT_EQ(ext.files_extracted, row.files);
    // A lie in a local header is seen before anything of its entry is written.
    if (row.files == 0) EXPECT_FALSE(file_present(out("a.txt")));
    // Even after a failure only the archive handle stays open.
    EXPECT_EQ(host_open_files(), 1) << "only the archive may stay open";
    run_command("rm -rf '" + out() + "'");
  }
}

TEST_F(Zip64, A32BitArchiveKeepsIgnoringItsCentralDirectory) {
  // Without a Zip64 value anywhere none of the Zip64 records' checks applies.
  install(Archive().file("a.txt", "one").file("b.txt", "two").finish());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_EQ(ext.files_extracted, 2u);
}

TEST_F(Zip64, AMarkedLocalSizeWithoutAZip64FieldWritesNothing) {
  // 0xFFFFFFFF was once taken for a size; now it says the size is elsewhere.
  Local h = file_header("big.bin", "data");
  // Marked, but no Zip64 field follows. The data bytes and an empty archive's end come after.
  h.compressed = MARK;
  install(local_record(h) + "data" + Archive().finish());
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(), DAMAGED);
  EXPECT_FALSE(file_present(out("big.bin")));
}

TEST_F(Zip64, MeterPercentagePast4GiB) {
  struct Row {
    uint64_t total, done;
    uint32_t percent;
  } rows[] = {
      {5ull << 30, 0, 0},
      {5ull << 30, 1ull << 30, 20},
      {5ull << 30, (5ull << 30) / 2, 50},
      {5ull << 30, 5ull << 30, 100},
      {0x100000000ull, 0xFFFFFFFFull, 99},
      {0x100000000ull, 0x100000000ull, 100},
      {3ull << 40, 1ull << 40, 33},
      {6ull << 40, 3ull << 40, 50},
      {4300000000ull, 4299999999ull, 99},
  };
  // The total is split into the config block's low and high 32-bit halves. The rows show the
  // percentage is truncated, not rounded: 0xFFFFFFFF of 2^32 gives 99, and 100 is reached only
  // when done equals total.
  for (const Row& r : rows) {
    config_block.total_uncompressed = uint32_t(r.total);
    config_block.total_uncompressed_high = uint32_t(r.total >> 32);
    ext.bytes_done = r.done;
    EXPECT_EQ(meter_percentage(), r.percent) << r.done << " of " << r.total;
  }
}

}  // namespace
