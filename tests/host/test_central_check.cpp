// One name per entry: every local header is held to its central record before the entry
// is written, so that a tool reading the central directory sees the names and data the
// self-extractor writes. Any disagreement ends the run as damage (code 3) with the entries
// before it written and nothing of it.
#include <string>
#include <vector>

#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const std::string FIRST = "the entry before";
const std::string DATA = "the entry checked against its central record";

// Info-ZIP's Unicode Path field for an entry stored as `stored`.
std::string unicode_path(const std::string& stored, const std::string& name) {
  return le16(0x7075) + le16(uint32_t(5 + name.size())) + '\1' + le32(crc_of(stored)) + name;
}

// How the second entry's local header (l) and central record (c) are made to differ.
struct Row {
  const char* what;
  void (*change)(Local& l, Local& c);
  bool damaged;
};

const Row ROWS[] = {
    {"the same", [](Local&, Local&) {}, false},
    {"another name", [](Local&, Local& c) { c.name = "checkee.txt"; }, true},
    {"a longer name", [](Local&, Local& c) { c.name += "x"; }, true},
    {"the UTF-8 flag", [](Local&, Local& c) { c.flags |= 0x800; }, true},
    {"a Unicode Path in the local header only",
     [](Local& l, Local&) { l.extra = unicode_path(l.name, "other.txt"); }, true},
    {"Unicode Paths that differ",
     [](Local& l, Local& c) {
       l.extra = unicode_path(l.name, "one.txt");
       c.extra = unicode_path(c.name, "two.txt");
     },
     true},
    {"the same Unicode Path in both",
     [](Local& l, Local& c) { l.extra = c.extra = unicode_path(l.name, "\xC3\xA4.txt"); }, false},
    {"a stale Unicode Path in the local header (it applies to no name)",
     [](Local& l, Local&) { l.extra = unicode_path("renamed", "other.txt"); }, false},
    {"the method", [](Local&, Local& c) { c.method = 8; }, true},
    {"the CRC", [](Local&, Local& c) { c.crc ^= 1; }, true},
    {"the compressed size", [](Local&, Local& c) { c.compressed += 1; }, true},
    {"the uncompressed size", [](Local&, Local& c) { c.uncompressed -= 1; }, true},
    {"the time, which is not checked", [](Local&, Local& c) { c.time += 1; }, false},
};

class CentralCheck : public ExtractTest {};

TEST_F(CentralCheck, EveryDisagreementStopsTheRunBeforeTheEntry) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    Local l = file_header("checked.txt", DATA), c = l;
    row.change(l, c);
    Local first = file_header("first.txt", FIRST);
    install(local_record(first) + FIRST + local_record(l) + DATA + central_of(first) +
            central_of(c) + end_record());
    int code = run();
    EXPECT_EQ(read_file(out("first.txt")), FIRST);
    if (row.damaged) {
      EXPECT_EQ(code, UNWIND_ERROR);
      EXPECT_EQ(exit_code, EXIT_DAMAGED);
      EXPECT_EQ(only_box(), DAMAGED);
      EXPECT_EQ(tree(out()), std::vector<std::string>{"first.txt"}) << "nothing of the entry";
    } else {
      EXPECT_EQ(code, 0) << (host_boxes().empty() ? "" : host_boxes().back().text);
      EXPECT_EQ(tree(out()).size(), 2u);
    }
  }
}

// The directory must list the entries the walk meets, no more and no fewer, in their order.
TEST_F(CentralCheck, TheDirectoryListsEveryEntryInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> listed;
    std::vector<std::string> written;
  } cases[] = {
      {"in order", {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"one record left over", {"a.txt", "b.txt", "c.txt"}, {"a.txt", "b.txt"}},
      {"one record short", {"a.txt"}, {"a.txt"}},
      {"in another order", {"b.txt", "a.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::string archive = file_entry("a.txt", "alpha") + file_entry("b.txt", "bravo");
    for (const std::string& name : c.listed) archive += central_record(name);
    install(archive + end_record());
    bool whole = c.listed.size() == 2 && c.listed[0] == "a.txt";
    EXPECT_EQ(run(), whole ? 0 : UNWIND_ERROR);
    if (!whole) EXPECT_EQ(only_box(), DAMAGED);
    EXPECT_EQ(tree(out()), c.written);
  }
}

}  // namespace
