// The decode/write pipeline against the serial path: on a table of trees, with questions,
// damaged entries and a fault injected at each stage of the writer (create, write, time,
// close), both give the same boxes in the same order, the same exit code and the same
// files, byte for byte. The writer is slowed so that it lags the decoder and the faults
// meet a queue that holds decoded data. Then Abort at each point, and /test.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "extract/extract_state.h"
#include "extract/pipeline.h"
#include "base/error_frame.h"
#include "ui/ui_host.h"
#include "zip_fixture.h"

using namespace zipfx;

namespace {

enum { NO_FAULT = -1, SLOW_WRITE_US = 400 };

std::string damaged_entry(const std::string& name, const std::string& data) {
  Local h = file_header(name, deflate_raw(data), 8);
  h.crc = crc_of(data) ^ 1;
  h.uncompressed = uint32_t(data.size());
  return local_record(h) + deflate_raw(data);
}

// Many small files, a folder, an empty file and two large ones (several blocks each).
Archive mixed_tree() {
  Archive a;
  for (int i = 0; i < 40; ++i)
    a.file("small/f" + std::to_string(i) + ".txt", text_of(100 + 37 * i, i), i % 2 ? 8 : 0);
  a.folder("empty folder/");
  a.file("empty.txt", "");
  a.file("big/text.txt", text_of(300000, 7), 8);
  a.file("big/noise.bin", noise_of(200000, 9));
  return a;
}

struct Outcome {
  int unwind;
  int exit;
  std::vector<std::string> boxes;
  std::vector<std::string> files;    // path and CRC of every file below out
  std::vector<std::string> folders;  // every folder below out
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.unwind == b.unwind && a.exit == b.exit && a.boxes == b.boxes && a.files == b.files;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "unwind " << o.unwind << ", exit " << o.exit << ", boxes:";
  for (const auto& b : o.boxes) *os << " [" << b << "]";
  *os << ", files:";
  for (const auto& f : o.files) *os << " " << f;
}

struct Case {
  const char* title;
  std::function<std::string()> archive;
  std::vector<std::string> existing;  // files in out before the run
  std::vector<int> answers;           // to the questions, in order
  HostFileCall fault;
  int fault_after;                    // successful calls of that kind before it fails
  long long write_limit;              // -1: none
  int exit;                           // expected of both paths
  size_t boxes;                       // ... and how many boxes they show
};

class Pipeline : public ExtractTest {
 protected:
  void TearDown() override {
    pipeline_disabled = false;
    ExtractTest::TearDown();
  }

  Outcome run_case(const Case& c, bool pipelined) {
    std::string cmd = "rm -rf '" + out() + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    mkdir(out().c_str(), 0755);
    for (const auto& name : c.existing) {
      FILE* f = fopen(out(name).c_str(), "w");
      fputs("old", f);
      fclose(f);
    }
    host_clear_answers();  // a run that failed before a question leaves its answer
    for (int answer : c.answers) host_push_answer(answer);
    for (int kind = 0; kind < HOST_FILE_CALLS; ++kind) host_fail_file_call(HostFileCall(kind), -1);
    if (c.fault_after != NO_FAULT) host_fail_file_call(c.fault, c.fault_after);
    host_limit_writes(c.write_limit);
    host_slow_writes(pipelined ? SLOW_WRITE_US : 0);
    pipeline_disabled = !pipelined;
    size_t shown = host_boxes().size();
    exit_code = EXIT_OK;
    ext.files_extracted = 0;
    Outcome o{run(), exit_code, {}, {}, {}};
    for (size_t i = shown; i < host_boxes().size(); ++i) o.boxes.push_back(host_boxes()[i].text);
    for (const auto& path : tree(out())) {
      if (path.back() == '/')
        o.folders.push_back(path);
      else
        o.files.push_back(path + " " + std::to_string(crc_of(read_file(out(path)))));
    }
    EXPECT_EQ(host_open_files(), 1) << "only the archive stays open";
    return o;
  }
};

TEST_F(Pipeline, GivesTheSerialPathsBoxesCodesAndFiles) {
  const std::string big = text_of(300000, 3);
  const Case cases[] = {
      {"a tree of small and large files", [] { return mixed_tree().finish(); }, {}, {},
       HOST_CREATE, NO_FAULT, -1, EXIT_OK, 0},
      {"existing files replaced and kept",
       [] { return mixed_tree().file("a.txt", "new a").file("b.txt", "new b").finish(); },
       {"a.txt", "b.txt"}, {IDYES, IDNO}, HOST_CREATE, NO_FAULT, -1, EXIT_KEPT_FILES, 2},
      {"Cancel at the question", [] { return mixed_tree().file("a.txt", "new").finish(); },
       {"a.txt"}, {IDCANCEL}, HOST_CREATE, NO_FAULT, -1, EXIT_CANCELLED, 1},
      {"a name twice: the question for the file the run itself made",
       [] { return mixed_tree().file("dup.txt", "first").file("dup.txt", "second").finish(); },
       {}, {IDYES}, HOST_CREATE, NO_FAULT, -1, EXIT_OK, 1},
      {"a damaged entry while large files are being written",
       [&] { return mixed_tree().raw(damaged_entry("bad.txt", big), "bad.txt").file("after", "x").finish(); },
       {}, {}, HOST_CREATE, NO_FAULT, -1, EXIT_ARCHIVE_ERROR, 1},
      {"an unsafe name behind the files", [] { return mixed_tree().file("../evil", "x").finish(); },
       {}, {}, HOST_CREATE, NO_FAULT, -1, EXIT_ENTRY_FAILED, 1},
      {"a file that cannot be made", [] { return mixed_tree().finish(); }, {}, {}, HOST_CREATE, 12,
       -1, EXIT_ENTRY_FAILED, 1},
      {"a file that cannot be made, a damaged entry behind it",
       [&] { return mixed_tree().raw(damaged_entry("bad.txt", big), "bad.txt").finish(); }, {}, {},
       HOST_CREATE, 41, -1, EXIT_ENTRY_FAILED, 1},
      {"a file that cannot be made, a question behind it",
       [] { return mixed_tree().file("a.txt", "new").finish(); }, {"a.txt"}, {IDYES},
       HOST_CREATE, 30, -1, EXIT_ENTRY_FAILED, 1},
      {"the disk fills while the queue holds data", [] { return mixed_tree().finish(); }, {}, {},
       HOST_CREATE, NO_FAULT, 250000, EXIT_DISK_FULL, 1},
      {"the disk fills inside a small file", [] { return mixed_tree().finish(); }, {}, {},
       HOST_CREATE, NO_FAULT, 3000, EXIT_DISK_FULL, 1},
      {"a file time that cannot be set", [] { return mixed_tree().finish(); }, {}, {}, HOST_TIME, 5,
       -1, EXIT_OK, 0},
      {"a close that fails", [] { return mixed_tree().finish(); }, {}, {}, HOST_CLOSE, 5, -1,
       EXIT_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    install(c.archive());
    Outcome serial = run_case(c, false);
    Outcome pipelined = run_case(c, true);
    EXPECT_EQ(serial.exit, c.exit);
    EXPECT_EQ(serial.boxes.size(), c.boxes);
    EXPECT_EQ(pipelined, serial);
    // Folders are made by the decoding side as it reaches them: after a failure of the
    // writer's, the pipeline may leave folders the serial run never reached, empty.
    for (const auto& folder : pipelined.folders) {
      bool serial_made = std::count(serial.folders.begin(), serial.folders.end(), folder) != 0;
      bool holds_files = std::any_of(pipelined.files.begin(), pipelined.files.end(),
                                     [&](const std::string& f) { return f.rfind(folder, 0) == 0; });
      EXPECT_TRUE(serial_made || (!holds_files && serial.exit != EXIT_OK)) << folder;
    }
    for (const auto& folder : serial.folders)
      EXPECT_EQ(std::count(pipelined.folders.begin(), pipelined.folders.end(), folder), 1) << folder;
  }
}

// Abort after every few pieces: nothing half-written stays, whatever the writer was doing,
// and the files that stay are the archive's own, whole.
TEST_F(Pipeline, AbortAtAnyPointLeavesOnlyWholeFiles) {
  Archive a = mixed_tree();
  install(a.finish());
  std::map<std::string, uint32_t> whole;
  for (int i = 0; i < 40; ++i)
    whole["small/f" + std::to_string(i) + ".txt"] = crc_of(text_of(100 + 37 * i, i));
  whole["empty.txt"] = crc_of("");
  whole["big/text.txt"] = crc_of(text_of(300000, 7));
  whole["big/noise.bin"] = crc_of(noise_of(200000, 9));
  for (int polls : {0, 1, 5, 20, 41, 60, 120, 200}) {
    SCOPED_TRACE(polls);
    std::string cmd = "rm -rf '" + out() + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (int i = 0; i < polls; ++i) host_push_abort(false);
    host_push_abort(true);
    host_slow_writes(SLOW_WRITE_US);
    exit_code = EXIT_OK;
    EXPECT_EQ(run(), UNWIND_ERROR);
    EXPECT_EQ(exit_code, EXIT_CANCELLED);
    EXPECT_TRUE(host_boxes().empty());
    EXPECT_EQ(host_open_files(), 1);
    for (const auto& path : tree(out())) {
      if (path.back() == '/') continue;
      ASSERT_TRUE(whole.count(path)) << path;
      EXPECT_EQ(crc_of(read_file(out(path))), whole[path]) << path << " is not whole";
    }
  }
}

// /test decodes and checks everything and makes nothing: no folder, no file, no question.
TEST_F(Pipeline, ATestRunWritesNothing) {
  const struct {
    const char* title;
    std::string archive;
    int unwind, exit;
    std::vector<std::string> boxes;
  } cases[] = {
      {"a good archive", mixed_tree().file("a.txt", "new").finish(), 0, EXIT_OK, {}},
      {"a damaged entry", mixed_tree().raw(damaged_entry("bad.txt", "some text"), "bad.txt").finish(),
       UNWIND_ERROR, EXIT_ARCHIVE_ERROR,
       {"ZIP damaged: file bad.txt: Bad CRC"}},
      {"an unsafe name", Archive().file("ok", "x").file("../evil", "x").finish(), UNWIND_ERROR,
       EXIT_ENTRY_FAILED, {"Unsafe file name in archive: ../evil - unzip operation cancelled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string cmd = "rm -rf '" + out() + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    install(c.archive);
    app.test_only = true;
    size_t shown = host_boxes().size();
    exit_code = EXIT_OK;
    ext.files_extracted = 0;
    EXPECT_EQ(run(), c.unwind);
    EXPECT_EQ(exit_code, c.exit);
    std::vector<std::string> boxes;
    for (size_t i = shown; i < host_boxes().size(); ++i) boxes.push_back(host_boxes()[i].text);
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].substr(0, c.boxes[i].size()), c.boxes[i]);
    EXPECT_FALSE(file_present(out())) << "a test run made the destination";
    if (c.unwind == 0) EXPECT_EQ(ext.files_extracted, 44u);
  }
}

}  // namespace
