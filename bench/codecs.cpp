// Codec throughput against zlib and liblzma on the same data in one run: in-memory inflate
// and LZMA decoding (MB/s of output) and CRC-32 (MB/s of input), for text, binaries and
// incompressible data taken from this machine or generated. Ends with a table of
// ours/peer ratios. LZMA's rows decode the first LZMA_BYTES of each class, packed once by
// liblzma at preset 6 (LZMA1, raw, with the end marker); the LZMA decoder has no word-width
// variant, so its 32-bit rows come from i686 code (bench/codecs32.py). Built twice: with
// the host's optimisation (-O3) and with the stubs' (-Os); BENCH_BUILD names which. Each
// build measures the fast path with a 64-bit word (the 64-bit stub's loop) and with a
// 32-bit word (the 32-bit stub's loop, here on a 64-bit machine), and the plain loop.
// The 7z branch filters run on the binaries' first LZMA_BYTES: BCJ x86 in place against
// liblzma's x86 filter (which reads them from LZMA2's stored chunks: a copy, as ours makes
// one into its buffer), and BCJ2 over the four streams 7zz makes of them (no peer).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/bcj2.h"
#include "codecs/bcj_x86.h"
#include "codecs/crc32.h"
#include "codecs/inflate_internal.h"
#include "codecs/inflate_loop.h"
#include "codecs/lzma.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "sevenz_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const size_t TEXT_BYTES = 40u << 20;
const size_t BINARY_BYTES = 40u << 20;
const size_t RANDOM_BYTES = 20u << 20;
const size_t LZMA_BYTES = 8u << 20;  // liblzma packs about 2 MB/s at preset 6

// Files under `roots` in name order, concatenated up to `limit` bytes.
Bytes gather(const std::vector<std::string>& roots, size_t limit, bool (*wanted)(const fs::path&)) {
  std::vector<fs::path> files;
  for (const std::string& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && wanted(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  Bytes out;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= limit) break;
  }
  out.resize(std::min(out.size(), limit));
  return out;
}

bool is_text(const fs::path& p) {
  std::string e = p.extension().string();
  return e == ".h" || e == ".hpp" || e == ".txt" || e == ".py" || e == ".html" || e == ".c";
}
bool is_binary(const fs::path& p) {
  std::string n = p.filename().string();
  return n.find(".so") != std::string::npos || p.parent_path() == "/usr/bin";
}

Bytes deflate_raw(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw LZMA1 with the end marker; *properties gets the five property bytes.
Bytes lzma_raw(const Bytes& data, uint8_t* properties) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, 6);
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size() + data.size() / 2 + 4096);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
    abort();
  out.resize(pos);
  lzma_properties_encode(chain, properties);
  return out;
}

struct DataClass {
  std::string name;
  Bytes plain, packed;
  Bytes lzma_plain, lzma_packed;  // the first LZMA_BYTES of plain, and LZMA of them
  uint8_t lzma_properties[5];
  Bytes stored_lzma2;             // lzma_plain in LZMA2's stored chunks, for liblzma's BCJ
  std::vector<Bytes> bcj2;        // lzma_plain through 7zz's BCJ2: its four streams
};

// LZMA2 of stored chunks only: 1 (the first) or 2, the size minus one, the bytes; 0.
Bytes stored_lzma2(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 1 << 16) {
    size_t n = std::min(data.size() - at, size_t(1) << 16);
    out.push_back(at ? 2 : 1);
    out.push_back(uint8_t((n - 1) >> 8));
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  out.push_back(0);
  return out;
}

// 7zz's BCJ2 of `data`: its four streams (stored), or none when 7zz failed.
std::vector<Bytes> bcj2_streams(const Bytes& data) {
  std::string dir = sevenzfx::make_temp_dir();
  sevenzfx::write_file(dir + "/data.exe", data);
  sevenzfx::run("cd '" + dir + "' && 7zz a -t7z -mhc=off -m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy "
                "-mb0s0:1 -mb0s1:2 -mb0s2:3 a.7z data.exe");
  sevenzfx::Folder f = sevenzfx::first_folder(sevenzfx::read_file(dir + "/a.7z"));
  sevenzfx::remove_tree(dir);
  std::string error;
  std::vector<Bytes> ins = sevenzfx::coder_inputs(f, {3, 3, 1, 0x1B}, &error);
  return error.empty() ? ins : std::vector<Bytes>();
}

std::vector<DataClass>& classes() {
  static std::vector<DataClass> all;
  return all;
}

void load_classes() {
  Bytes text = gather({"/usr/include", "/usr/share/doc", "/usr/lib/python3"}, TEXT_BYTES, is_text);
  Bytes binary = gather({"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, BINARY_BYTES, is_binary);
  Bytes noise(RANDOM_BYTES);
  std::mt19937_64 rng(2026);
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    uint64_t v = rng();
    std::copy_n(reinterpret_cast<uint8_t*>(&v), 8, noise.begin() + long(i));
  }
  for (auto& [name, data] : {std::pair<std::string, Bytes*>{"text", &text}, {"binary", &binary},
                             {"random", &noise}}) {
    DataClass c{name, std::move(*data), {}};
    c.packed = deflate_raw(c.plain, Z_DEFAULT_COMPRESSION);
    c.lzma_plain.assign(c.plain.begin(), c.plain.begin() + long(std::min(c.plain.size(), LZMA_BYTES)));
    c.lzma_packed = lzma_raw(c.lzma_plain, c.lzma_properties);
    if (c.name == "binary") {
      c.stored_lzma2 = stored_lzma2(c.lzma_plain);
      c.bcj2 = bcj2_streams(c.lzma_plain);
    }
    fprintf(stderr, "%-7s %6.1f MB, deflated to %6.1f MB; its first %.1f MB LZMA to %.1f MB\n",
            c.name.c_str(), c.plain.size() / 1e6, c.packed.size() / 1e6, c.lzma_plain.size() / 1e6,
            c.lzma_packed.size() / 1e6);
    classes().push_back(std::move(c));
  }
}

Bytes& output_buffer() {
  static Bytes out;
  return out;
}

void inflate_ours(benchmark::State& state, const DataClass* c, InflateLoop loop) {
  select_inflate_loop(loop);
  Bytes& out = output_buffer();
  for (auto _ : state) {
    int result = inflate_buffer(c->packed.data(), int32_t(c->packed.size()), out.data(),
                                uint32_t(out.size()));
    if (result != INFLATE_OK || size_t(sink.out_pos - out.data()) != c->plain.size())
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  select_inflate_loop(FAST_WIDE);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->plain.size()));
}

void inflate_fast(benchmark::State& state, const DataClass* c) { inflate_ours(state, c, FAST_WIDE); }
void inflate_narrow(benchmark::State& state, const DataClass* c) { inflate_ours(state, c, FAST_NARROW); }
void inflate_plain(benchmark::State& state, const DataClass* c) { inflate_ours(state, c, PLAIN); }

void inflate_zlib(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    inflateReset(&z);
    z.next_in = const_cast<uint8_t*>(c->packed.data());
    z.avail_in = uInt(c->packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c->plain.size())
      state.SkipWithError("zlib inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->plain.size()));
}

void lzma_ours(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  for (auto _ : state) {
    reader.in_pos = c->lzma_packed.data();
    reader.in_count = int32_t(c->lzma_packed.size());
    sink.out_pos = out.data();
    sink.out_count = 0;
    sink.out_end = out.data() + c->lzma_plain.size();
    memory_mode = true;
    int result = unlzma_stream(c->lzma_properties, c->lzma_plain.size(), true);
    memory_mode = false;
    if (result != UNLZMA_OK || size_t(sink.out_pos - out.data()) != c->lzma_plain.size())
      state.SkipWithError("LZMA decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->lzma_plain.size()));
}

// liblzma's raw decoder, as the peer: one lzma_code call over the whole stream.
void lzma_liblzma(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  lzma_options_lzma* o = nullptr;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_properties_decode(chain, nullptr, c->lzma_properties, 5);
  o = static_cast<lzma_options_lzma*>(chain[0].options);
  for (auto _ : state) {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_raw_decoder(&z, chain);
    z.next_in = c->lzma_packed.data();
    z.avail_in = c->lzma_packed.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END || z.total_out != c->lzma_plain.size())
      state.SkipWithError("liblzma failed");
    lzma_end(&z);
    benchmark::DoNotOptimize(out.data());
  }
  free(o);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->lzma_plain.size()));
}

void bcj_ours(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  for (auto _ : state) {
    std::copy(c->lzma_plain.begin(), c->lzma_plain.end(), out.begin());
    BcjX86State s;
    bcj_x86_start(&s, 0);
    bcj_x86_decode(&s, out.data(), uint32_t(c->lzma_plain.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->lzma_plain.size()));
}

void bcj_liblzma(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lzma_filter chain[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz},
                          {LZMA_VLI_UNKNOWN, nullptr}};
  for (auto _ : state) {
    size_t in_pos = 0, out_pos = 0;
    if (lzma_raw_buffer_decode(chain, nullptr, c->stored_lzma2.data(), &in_pos,
                               c->stored_lzma2.size(), out.data(), &out_pos,
                               out.size()) != LZMA_OK)
      state.SkipWithError("liblzma failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->lzma_plain.size()));
}

// The BCJ2 coder's four inputs (main, call, jump, range), whole.
void bcj2_ours(benchmark::State& state, const DataClass* c) {
  Bytes& out = output_buffer();
  for (auto _ : state) {
    Bcj2State s;
    bcj2_start(&s, c->lzma_plain.size());
    for (int i = 0; i < BCJ2_INPUTS; ++i) {
      s.in[i] = c->bcj2[i].data();
      s.in_end[i] = s.in[i] + c->bcj2[i].size();
    }
    s.out = out.data();
    s.out_end = out.data() + out.size();
    if (bcj2_decode(&s) != BCJ2_DONE || size_t(s.out - out.data()) != c->lzma_plain.size())
      state.SkipWithError("BCJ2 decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->lzma_plain.size()));
}

void crc_ours(benchmark::State& state, const DataClass* c) {
  for (auto _ : state) {
    crc_running = 0xFFFFFFFF;
    crc32_update(c->plain.data(), uint32_t(c->plain.size()));
    benchmark::DoNotOptimize(crc_running);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->plain.size()));
}

void crc_zlib(benchmark::State& state, const DataClass* c) {
  for (auto _ : state) {
    uLong crc = crc32(0, c->plain.data(), uInt(c->plain.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c->plain.size()));
}

// Bytes each benchmark handles per iteration, by name.
std::map<std::string, double>& bytes_per_iteration() {
  static std::map<std::string, double> sizes;
  return sizes;
}

// Keeps each benchmark's best repetition so the ratios can be printed at the end. The
// machine is shared and these codecs are bound by memory traffic, so the fastest of the
// interleaved repetitions is the figure least disturbed by other work.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;  // benchmark name -> MB/s
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "best";
      if (!best || r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      double ms = r.GetAdjustedCPUTime();  // per iteration, in milliseconds
      if (ms > 0) rates[name] = bytes_per_iteration()[name] / 1e6 / (ms / 1e3);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

template <class... Args>
void add(const std::string& name, const DataClass* c, Args... args) {
  bool lzma_sized = name.rfind("lzma/", 0) == 0 || name.rfind("bcj", 0) == 0;
  bytes_per_iteration()[name] = double(lzma_sized ? c->lzma_plain.size() : c->plain.size());
  // CPU time: the machine is shared, and every codec here runs on one thread.
  benchmark::RegisterBenchmark(name.c_str(), args..., c)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->ComputeStatistics("best", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void register_all() {
  for (const DataClass& c : classes()) {
    add("inflate/ours/" + c.name, &c, inflate_fast);
    add("inflate/zlib/" + c.name, &c, inflate_zlib);
#if INFLATE_FAST_PATH
    add("inflate/ours-32bit-word/" + c.name, &c, inflate_narrow);
    add("inflate/ours-plain-loop/" + c.name, &c, inflate_plain);
#endif
    add("lzma/ours/" + c.name, &c, lzma_ours);
    add("lzma/liblzma/" + c.name, &c, lzma_liblzma);
    if (!c.stored_lzma2.empty()) {
      add("bcj-x86/ours/" + c.name, &c, bcj_ours);
      add("bcj-x86/liblzma/" + c.name, &c, bcj_liblzma);
    }
    if (c.bcj2.size() == BCJ2_INPUTS) add("bcj2/ours/" + c.name, &c, bcj2_ours);
    add("crc32/ours/" + c.name, &c, crc_ours);
    add("crc32/zlib/" + c.name, &c, crc_zlib);
  }
}

void print_ratios(const RatioReporter& r) {
  printf("\nBuild: %s. Best of the interleaved repetitions, CPU time:\n", BENCH_BUILD);
  printf("%-8s %-7s %12s %12s %8s  (peer: zlib; liblzma for lzma and bcj-x86)\n", "codec", "data", "ours MB/s",
         "peer MB/s", "ours/peer");
  for (const char* codec : {"inflate", "inflate-32bit-word", "lzma", "bcj-x86", "crc32"}) {
    for (const DataClass& c : classes()) {
      // The 32-bit word is compared with the same zlib inflate.
      bool narrow = std::string(codec) == "inflate-32bit-word";
      bool by_liblzma = std::string(codec) == "lzma" || std::string(codec) == "bcj-x86";
      const char* peer = by_liblzma ? "/liblzma/" : "/zlib/";
      auto ours = r.rates.find(narrow ? "inflate/ours-32bit-word/" + c.name : std::string(codec) + "/ours/" + c.name);
      auto zlib = r.rates.find(std::string(narrow ? "inflate" : codec) + peer + c.name);
      if (ours == r.rates.end() || zlib == r.rates.end()) continue;
      printf("%-8s %-7s %12.0f %12.0f %8.2f\n", codec, c.name.c_str(), ours->second, zlib->second,
             ours->second / zlib->second);
    }
  }
  for (const DataClass& c : classes()) {
    auto bcj2 = r.rates.find("bcj2/ours/" + c.name);
    if (bcj2 != r.rates.end())
      printf("(BCJ2, %s, 7zz's four streams: %.0f MB/s of output)\n", c.name.c_str(), bcj2->second);
  }
#if INFLATE_FAST_PATH
  for (const DataClass& c : classes()) {
    auto plain = r.rates.find("inflate/ours-plain-loop/" + c.name);
    if (plain != r.rates.end())
      printf("(inflate without the fast path, %s: %.0f MB/s)\n", c.name.c_str(), plain->second);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Ours and zlib's repetitions are interleaved in random order and the best of each
  // compared, so a busy moment of the machine does not fall on one side only.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  crc32_build_table();
  inflate_window = static_cast<uint8_t*>(calloc(1, WINDOW_ALLOCATION));
  load_classes();
  size_t largest = 0;
  for (const DataClass& c : classes()) largest = std::max(largest, c.plain.size());
  output_buffer().resize(largest + 65536);
  register_all();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  free(inflate_window);
  return 0;
}
