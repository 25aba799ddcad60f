// Spanned sets across real volume boundaries: several disks, each a folder with its own
// label behind drive A:, changed at the disk prompts as a user does. Entry data goes on
// at any byte; headers cut at a volume's end are read again whole from the next volume;
// data passed over on one volume is found again by 4-byte steps on the next.
#include <string.h>
#include <unistd.h>

#include "extract/extract_state.h"
#include "extract/span.h"
#include "base/error_frame.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

const std::string MARKER = std::string("PK\7\x08", 4);
const size_t SIGNATURE = 4, LOCAL_FIELDS = 26;

std::string insert_disk(int n) {
  return "Please insert disk " + std::to_string(n) + " in drive A:.";
}

std::string bad_label(int n) {
  return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
         "number " + std::to_string(n) + ".";
}

std::string label(int n) {
  char text[16];
  snprintf(text, sizeof text, "PKBACK# %03d", n);
  return text;
}

// Text that deflates to a few kilobytes: words picked by a small generator.
std::string prose(size_t size) {
  static const char* words[] = {"volume ", "disk ", "label ", "drive ", "entry ",
                                "piece ",  "data ", "header ", "span ", "set\r\n"};
  std::string out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) out += std::to_string(x % 1000);
  }
  out.resize(size);
  return out;
}

// Bytes cut into volumes at the given offsets.
std::vector<std::string> cut(const std::string& stream, std::vector<size_t> at) {
  std::vector<std::string> volumes;
  size_t from = 0;
  for (size_t to : at) {
    volumes.push_back(stream.substr(from, to - from));
    from = to;
  }
  volumes.push_back(stream.substr(from));
  return volumes;
}

// A spanned set on drive A:, the program started as A:\SETUP.EXE. Disk n is the folder
// disk<n> with the volume file SETUP.ZIP (or SETUP.EXE) and the label PKBACK# 00n.
class SpannedSet : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    strcpy(app.self_path, "A:\\SETUP.EXE");
    span.spanned = true;
  }
  std::string disk_folder(int n) const { return root + "/disk" + std::to_string(n); }
  // Writes the volumes, disk 1 first, and puts disk 1 in the drive.
  void write_set(const std::vector<std::string>& volumes, bool named_exe = false) {
    span.volumes_named_exe = named_exe;
    for (size_t i = 0; i < volumes.size(); ++i) write_volume(int(i + 1), volumes[i]);
    insert(1);
  }
  void write_volume(int n, const std::string& bytes) {
    mkdir(disk_folder(n).c_str(), 0755);
    FILE* f = fopen((disk_folder(n) + (span.volumes_named_exe ? "/SETUP.EXE" : "/SETUP.ZIP")).c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void insert(int n) { host_map_drive('A', disk_folder(n), DRIVE_REMOVABLE, label(n)); }
  // At the next box the user puts disk n in the drive and answers `answer`.
  void at_next_box(int n, int answer, const std::string& with_label = "") {
    host_insert_at_next_box('A', disk_folder(n), with_label.empty() ? label(n) : with_label);
    host_push_answer(answer);
  }
  // Runs with every later disk inserted at its prompt and OK pressed.
  int run_through(size_t disks) {
    for (size_t n = 2; n <= disks; ++n) at_next_box(int(n), IDOK);
    return run();
  }
  std::vector<std::string> prompts_for(size_t disks) const {
    std::vector<std::string> texts;
    for (size_t n = 2; n <= disks; ++n) texts.push_back(insert_disk(int(n)));
    return texts;
  }
};

// One entry (and the central directory and end record behind it); `data_at` is where its
// data starts in the stream.
std::string one_entry_stream(const std::string& name, const std::string& data, uint16_t method,
                             size_t* data_at) {
  Local h = file_header(name, data, method);
  std::string stream = MARKER + local_record(h);
  *data_at = stream.size();
  return stream + (method == 8 ? deflate_raw(data) : data) + central_record(name) + end_record();
}

TEST_F(SpannedSet, EntryDataGoesOnAtAnyByteOfTheNextVolume) {
  const std::string data = prose(60000);
  const size_t packed = deflate_raw(data).size();
  ASSERT_GT(packed, 6200u) << "the deflated data must reach past two pieces";
  struct Case {
    const char* where;
    uint16_t method;
    std::vector<size_t> cuts;  // into the entry's data
  } cases[] = {
      {"stored, after its first byte", 0, {1}},
      {"stored, inside a piece", 0, {1000}},
      {"stored, at a piece boundary", 0, {2048}},
      {"stored, one byte before its end", 0, {data.size() - 1}},
      {"stored, over three volumes", 0, {700, 9000}},
      {"deflated, after its first byte", 8, {1}},
      {"deflated, inside a piece", 8, {1000}},
      {"deflated, at a piece boundary", 8, {2048}},
      {"deflated, two pieces on", 8, {4096}},
      {"deflated, one byte before its end", 8, {packed - 1}},
      {"deflated, over three volumes", 8, {1500, 6001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    size_t data_at = 0;
    std::string stream = one_entry_stream("big.txt", data, c.method, &data_at);
    std::vector<size_t> cuts;
    for (size_t at : c.cuts) cuts.push_back(data_at + at);
    std::vector<std::string> volumes = cut(stream, cuts);
    write_set(volumes);
    size_t shown = host_boxes().size();
    app.overwrite_all = true;
    EXPECT_EQ(run_through(volumes.size()), 0);
    std::vector<std::string> texts = box_texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + long(shown), texts.end()),
              prompts_for(volumes.size()));
    EXPECT_TRUE(read_file(out("big.txt")) == data) << "the file differs from the entry";
    EXPECT_EQ(size_t(span.disk_number), volumes.size());
  }
}

// The writer thread works between disk prompts only: no drive is asked about while it
// runs (under Wine on an emulated CPU such a query once hung the run), and a file whose
// blocks were handed to it before a prompt goes on whole after it.
TEST_F(SpannedSet, NoWriterThreadRunsWhileADriveIsAskedAbout) {
  const std::string first = prose(5000), big = prose(200000);
  const std::string stream = MARKER + file_entry("first.txt", first) +
                             file_entry("big.txt", big) + central_record("first.txt") +
                             central_record("big.txt") + end_record();
  const size_t big_at = stream.find(big.substr(0, 64));
  std::vector<std::string> volumes = cut(stream, {big_at + 100000, big_at + 150000});
  write_set(volumes);
  host_threads_at_drive_query();
  app.overwrite_all = true;
  EXPECT_EQ(run_through(volumes.size()), 0);
  EXPECT_EQ(box_texts(), prompts_for(volumes.size()));
  EXPECT_EQ(host_threads_at_drive_query(), 0);
  EXPECT_EQ(read_file(out("first.txt")), first);
  EXPECT_TRUE(read_file(out("big.txt")) == big) << "the file differs from the entry";
}

// A volume without a byte of the entry's data is passed over, for the stored copy and the
// inflater alike: the file must not end there, nor fail its CRC, wherever the volume
// before it ended (the reads go in blocks of 64 KiB).
TEST_F(SpannedSet, AnEmptyVolumeInsideTheDataIsPassedOver) {
  const std::string data = prose(70000);
  struct Case {
    const char* where;
    uint16_t method;
    size_t cut;  // into the entry's data, where the empty volume sits
  } cases[] = {
      {"stored, before its first byte", 0, 0},
      {"stored, inside a piece", 0, 1500},
      {"stored, at the end of a block", 0, 65536},
      {"deflated, before its first byte", 8, 0},
      {"deflated, inside a piece", 8, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    size_t data_at = 0;
    std::string stream = one_entry_stream("e.txt", data, c.method, &data_at);
    std::vector<std::string> volumes = cut(stream, {data_at + c.cut, data_at + c.cut});
    ASSERT_EQ(volumes[1], "");
    write_set(volumes);
    size_t shown = host_boxes().size();
    app.overwrite_all = true;
    EXPECT_EQ(run_through(3), 0);
    EXPECT_EQ(host_boxes().size(), shown + 2);
    EXPECT_EQ(host_boxes().back().text, insert_disk(3));
    EXPECT_TRUE(read_file(out("e.txt")) == data) << "the file differs from the entry";
  }
}

// PKZIP's way: a head that does not fit is begun on one volume and written whole again at
// the start of the next, signature and all for a signature, the 26 bytes for a header.
TEST_F(SpannedSet, AHeadCutAtAVolumeEndIsReadAgainWholeFromTheNext) {
  const std::string first = file_entry("a.txt", "alpha");
  Local h = file_header("b.txt", "bravo, on the second disk");
  const std::string second = local_record(h);
  const std::string rest = "bravo, on the second disk" + central_record("a.txt") +
                           central_record("b.txt") + end_record();
  struct Case {
    const char* where;
    std::string volume1_end;  // what disk 1 holds of the second entry's head
    std::string volume2_start;
  } cases[] = {
      {"signature cut after two bytes", second.substr(0, 2), second},
      {"header cut after ten of its 26 bytes", second.substr(0, SIGNATURE + 10),
       second.substr(SIGNATURE)},
      {"header cut one byte short", second.substr(0, SIGNATURE + LOCAL_FIELDS - 1),
       second.substr(SIGNATURE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    write_set({MARKER + first + c.volume1_end, c.volume2_start + rest});
    size_t shown = host_boxes().size();
    app.overwrite_all = true;
    EXPECT_EQ(run_through(2), 0);
    EXPECT_EQ(only_box(shown), insert_disk(2));
    EXPECT_EQ(read_file(out("a.txt")), "alpha");
    EXPECT_EQ(read_file(out("b.txt")), "bravo, on the second disk");
  }
}

// The 12-byte encryption header is read only on the current volume: cut, it is a short
// read with code 14, and no disk is asked for.
TEST_F(SpannedSet, AnEncryptionHeaderCutAtAVolumeEndIsAReadFailure) {
  const std::string plain = "secret";
  Local h = file_header("s.txt", plain);
  std::string sealed = encrypt("pw", plain, uint8_t(h.crc >> 24));
  h.flags = 1;
  h.compressed = uint32_t(sealed.size());
  std::string stream = MARKER + local_record(h) + sealed + central_record("s.txt") + end_record();
  size_t header_at = MARKER.size() + SIGNATURE + LOCAL_FIELDS + h.name.size();
  write_set(cut(stream, {header_at + 5}));
  set_password("pw");
  EXPECT_EQ(run(), UNWIND_ERROR);
  EXPECT_EQ(only_box(),
            "Error reading A:\\SETUP.EXE.  Possible cause: bad disk or file transfer error. <14>");
}

// An entry whose data runs on to disk 2 and whose check byte both forms of the password
// pass: the first try (UTF-8) fails the CRC on disk 2, so disk 1 is asked for again, the
// data read again from where it starts, and disk 2 once more.
TEST_F(SpannedSet, AnEntryWrittenAgainWithTheOtherFormIsReadAgainFromItsFirstDisk) {
  const char utf8[] = "p\xC3\xA4ss", ansi[] = "p\xE4ss";
  for (uint16_t method : {0, 8}) {
    SCOPED_TRACE(method);
    std::string entry = encrypted_entry("s.txt", prose(9000), method, ansi, {{utf8, true}});
    std::string stream = MARKER + entry + central_record("s.txt") + end_record();
    write_set(cut(stream, {MARKER.size() + entry.size() - 1000}));
    set_password(utf8, ansi);
    app.overwrite_all = true;
    size_t shown = host_boxes().size();
    at_next_box(2, IDOK);
    at_next_box(1, IDOK);
    at_next_box(2, IDOK);
    EXPECT_EQ(run(), 0);
    std::vector<std::string> texts = box_texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + long(shown), texts.end()),
              (std::vector<std::string>{insert_disk(2), insert_disk(1), insert_disk(2)}));
    EXPECT_TRUE(read_file(out("s.txt")) == prose(9000)) << "the file differs from the entry";
  }
}

// An entry declined at the overwrite question is passed over with one seek, which runs
// past the volume's end; the walk then steps through the rest 4 bytes at a time.
TEST_F(SpannedSet, DataPassedOverIsFoundAgainByFourByteSteps) {
  const std::string skipped(3000, 'x');
  const std::string stream = MARKER + file_entry("old.txt", skipped) +
                             file_entry("new.txt", "fresh") + central_record("old.txt") +
                             central_record("new.txt") + end_record();
  const size_t skipped_at = stream.find(skipped);
  struct Case {
    const char* where;
    std::vector<size_t> cuts;
  } cases[] = {
      {"the rest on the next volume", {skipped_at + 2000}},
      {"the rest two volumes on", {skipped_at + 101, skipped_at + 2004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> volumes = cut(stream, c.cuts);
    write_set(volumes);
    mkdir(out().c_str(), 0755);
    FILE* f = fopen(out("old.txt").c_str(), "w");
    fputs("keep me", f);
    fclose(f);
    unlink(out("new.txt").c_str());
    size_t shown = host_boxes().size();
    at_next_box(1, IDNO);  // replace old.txt? no (and disk 1 stays in the drive)
    EXPECT_EQ(run_through(volumes.size()), 0);
    EXPECT_EQ(host_boxes().size(), shown + volumes.size());
    EXPECT_EQ(host_boxes().back().text, insert_disk(int(volumes.size())));
    EXPECT_EQ(read_file(out("old.txt")), "keep me");
    EXPECT_EQ(read_file(out("new.txt")), "fresh");
  }
}

// What the user does at the prompt for disk 2, and how the run goes on or ends. Giving
// up shows nothing after the prompt itself.
TEST_F(SpannedSet, ThePromptsAtAChangeOfDisk) {
  struct Step {
    int disk;           // put in the drive while the box is up
    const char* label;  // its label; "": the disk's own
    int answer;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> texts;
    int code;
  } cases[] = {
      {"the right disk", {{2, "", IDOK}}, {insert_disk(2)}, 0},
      {"a wrong disk first", {{3, "", IDOK}, {2, "", IDOK}}, {insert_disk(2), insert_disk(2)}, 0},
      {"no label, then Retry with the right disk", {{2, "DATA", IDOK}, {2, "", IDRETRY}},
       {insert_disk(2), bad_label(2)}, 0},
      {"no label, and Ignore takes it as disk 2", {{2, "DATA", IDOK}, {2, "DATA", IDIGNORE}},
       {insert_disk(2), bad_label(2)}, 0},
      {"no label, and Abort", {{2, "DATA", IDOK}, {2, "DATA", IDABORT}},
       {insert_disk(2), bad_label(2)}, UNWIND_ERROR},
      {"Cancel", {{1, "", IDCANCEL}}, {insert_disk(2)}, UNWIND_ERROR},
  };
  const std::string stream = MARKER + file_entry("a.txt", "on both disks") +
                             central_record("a.txt") + end_record();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_set(cut(stream, {stream.find("both")}));
    write_volume(3, "not this one");
    for (const Step& s : c.steps) at_next_box(s.disk, s.answer, s.label);
    host_boxes().clear();
    app.overwrite_all = true;
    unlink(out("a.txt").c_str());
    EXPECT_EQ(run(), c.code);
    ASSERT_EQ(box_texts(), c.texts);
    EXPECT_EQ(host_boxes()[0].style, UINT(MB_OKCANCEL));
    if (c.texts.size() > 1 && c.texts[1] == bad_label(2))
      EXPECT_EQ(host_boxes()[1].style, UINT(MB_ICONQUESTION | MB_ABORTRETRYIGNORE));
    if (c.code == 0)
      EXPECT_EQ(read_file(out("a.txt")), "on both disks");
    else
      EXPECT_EQ(archive_handle, 0) << "no volume stays open after giving up";
  }
}

// Every run starts on disk 1, whichever disk the last run ended on: ".ZIP" volumes from
// their first byte, ".EXE" volumes (disk 1 is the self-extractor) from archive_start.
TEST_F(SpannedSet, EveryRunAsksForDiskOneAgain) {
  const std::string stream = MARKER + file_entry("r.txt", "run twice") + central_record("r.txt") +
                             end_record();
  const size_t at = stream.find("twice");
  for (bool named_exe : {false, true}) {
    SCOPED_TRACE(named_exe ? ".EXE volumes" : ".ZIP volumes");
    std::vector<std::string> volumes = cut(stream, {at});
    if (named_exe) {
      volumes[0] = std::string(700, 'S') + volumes[0];  // stub and text block before it
      config_block.archive_start = 700;
    }
    write_set(volumes, named_exe);
    host_boxes().clear();
    app.overwrite_all = true;
    EXPECT_EQ(run_through(2), 0);
    EXPECT_EQ(span.disk_number, 2);
    at_next_box(1, IDOK);
    at_next_box(2, IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{insert_disk(2), insert_disk(1),
                                                     insert_disk(2)}));
    EXPECT_EQ(read_file(out("r.txt")), "run twice");
  }
}

}  // namespace
