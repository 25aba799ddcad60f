"""Extraction under Wine, every second accounted for: the stub against Info-ZIP's UnZipSFX
and UnZip built for Windows, a floor program, native Info-ZIP unzip and Wine's own start-up.

Corpora (made once in build/bench-data/, packed with Info-ZIP zip):
  small  many small files: about 3,000 files in 419 folders, 80 MB;
  big    a few hundred larger files, 200 MB (text, structured binaries, random data);
  scale  1,000, 10,000 and 100,000 tiny entries in one folder per 1,000.
BENCH_CORPUS_MB scales small and big (default 80 and 200), BENCH_SCALE lists the scale
counts (default "1000 10000 100000"), BENCH_ROUNDS the timed rounds (default 5).

Contestants, each run on its own:
  stub      the self-extractor, unattended (/auto) into a fresh folder;
  stub /test  the same with /test: every entry decoded and checked, nothing written (the
            decoding alone);
  unzipsfx  UnZipSFX with the same archive behind it (zip -A), -o -q -d a fresh folder;
  unzip.exe UnZip under Wine, -o -q ARCHIVE -d a fresh folder;
  floor     bench/floor.c making the same tree (names, sizes, times) from a manifest;
  unzip     native Info-ZIP unzip -q -o;
  GUI and console start-up: programs that only start and end (one dialog, or nothing).
Wine programs are started directly (`wine64 PROGRAM ...`) on a warm wineserver, with the
project's virtual desktop, and timed from the start to the end of their process; each figure
is the median of the rounds, with the spread. Every tree must equal native unzip's (names
and sizes; the stub's and UnZipSFX's contents too), or the benchmark fails.

Per corpus it also prints one run's timeline (process start, dialog up, first and last entry
written, process end; the stub's and the wineserver's CPU; the off-CPU remainder), the peak
memory of each program, and the wineserver requests per entry of each, counted from
WINEDEBUG=+server on a fresh wineserver on the program's main thread, net of its start-up
program's requests.

Every stub this machine runs under Wine is measured (SFX_WINE_STUBS=win64 limits it)."""

import hashlib
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
os.environ.setdefault("SFX_SOURCE_DIR", SOURCE_DIR)
os.environ.setdefault("SFX_HOST_DIR", os.path.join(SOURCE_DIR, "build", "host"))
os.environ.setdefault("SFX_WIN32_DIR", os.path.join(SOURCE_DIR, "build", "win32"))
os.environ.setdefault("SFX_WIN64_DIR", os.path.join(SOURCE_DIR, "build", "win64"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wine"))
sys.path.insert(0, HERE)
import peers  # noqa: E402
import winetest as wt  # noqa: E402

DATA_DIR = os.path.join(SOURCE_DIR, "build", "bench-data")
CORPUS_VERSION = 2  # raise when a generator changes, so an old corpus is made anew
SCALE_MB = float(os.environ.get("BENCH_CORPUS_MB", "0")) or None
SCALE_COUNTS = [int(n) for n in os.environ.get("BENCH_SCALE", "1000 10000 100000").split()]
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
RUN_LIMIT = 900          # seconds for any one run
FIXED_MTIME = 1640995200  # 2022-01-01, so the ZIP's bytes do not depend on the day
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SAMPLE_SECONDS = 0.01
TARGETS = {"small": [("stub net / UnZipSFX net", 0.3), ("stub net / floor net", 1.3),
                     ("requests per entry", 4.5)],
           "big": [("stub net / UnZipSFX net", 0.7),
                   ("stub net / larger of /test and floor net", 1.15)]}
PEAK_TARGET_MB = 32

# Parts of the big corpus: folder, share of the total size, number of files, generator name.
PARTS = [
    ("text", 0.45, 260, "text"),
    ("bin", 0.30, 140, "binary"),
    ("random", 0.25, 60, "random"),
]
FOLDER_FANOUT = 6

# ---------------------------------------------------------------- the corpus
def syllable_words(rng, count):
    consonants, vowels = "bcdfghklmnprstvwz", "aeiouy"
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(consonants) + rng.choice(vowels)
                          for _ in range(rng.randint(1, 4))))
    return sorted(words)


def zipf_weights(count):
    total, cumulative = 0.0, []
    for rank in range(1, count + 1):
        total += 1.0 / rank
        cumulative.append(total)
    return cumulative


def text_bytes(rng, size):
    """Prose or source-like lines from a Zipf-weighted vocabulary."""
    words = syllable_words(rng, 3000)
    weights = zipf_weights(len(words))
    source_like = rng.random() < 0.5
    lines, length = [], 0
    while length < size:
        picked = rng.choices(words, cum_weights=weights, k=rng.randint(2, 12))
        if source_like:
            indent = "    " * rng.randint(0, 3)
            line = "%s%s = %s(%s);" % (indent, picked[0], picked[-1], ", ".join(picked[1:-1]))
        else:
            line = " ".join(picked).capitalize() + "."
        lines.append(line)
        length += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def binary_bytes(rng, size):
    """A structured binary: a header table of increasing offsets, then code-like runs of
    common byte sequences with 32-bit operands, then a NUL-separated string table."""
    opcodes = [rng.randbytes(rng.randint(1, 4)) for _ in range(200)]
    weights = zipf_weights(len(opcodes))
    parts = [b"".join(struct.pack("<IIHH", i * 4096, rng.randint(0, 65535), i % 7, 0x20)
                      for i in range(min(256, size // 64)))]
    length = len(parts[0])
    strings = syllable_words(rng, 400)
    while length < size:
        ops = rng.choices(opcodes, cum_weights=weights, k=256)
        chunk = b"".join(op + (struct.pack("<I", rng.getrandbits(16)) if i % 3 == 0 else b"")
                         for i, op in enumerate(ops))
        chunk += "\0".join(rng.sample(strings, 8)).encode() + b"\0"
        parts.append(chunk)
        length += len(chunk)
    return b"".join(parts)[:size]


def random_bytes(rng, size):
    return rng.randbytes(size)


GENERATORS = {"text": text_bytes, "binary": binary_bytes, "random": random_bytes}


def file_sizes(rng, count, budget):
    """`count` sizes from a log-normal spread (many small files, a few large) adding up to
    about `budget`."""
    weights = [rng.lognormvariate(0, 1.3) for _ in range(count)]
    scale = budget / sum(weights)
    return [max(1, int(w * scale)) for w in weights]


def make_big_corpus(root, total_bytes):
    for part, share, count, generator in PARTS:
        rng = random.Random("%s:%d" % (part, CORPUS_VERSION))
        for index, size in enumerate(file_sizes(rng, count, total_bytes * share)):
            folder = os.path.join(root, part, "set%d" % (index % FOLDER_FANOUT),
                                  "group%d" % (index % (FOLDER_FANOUT - 1)))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "%s-%03d.%s" % (part, index, generator[:3]))
            with open(path, "wb") as f:
                f.write(GENERATORS[generator](random.Random("%s/%d" % (part, index)), size))
            os.utime(path, (FIXED_MTIME, FIXED_MTIME))



SMALL_FOLDERS = 419
SMALL_FILES = 3024


def make_small_corpus(root, total_bytes):
    """Many small files in a deep tree of folders: text, binaries and a few random ones."""
    rng = random.Random("small:%d" % CORPUS_VERSION)
    folders = ["."]
    while len(folders) < SMALL_FOLDERS + 1:
        parent = rng.choice(folders[-60:])
        folders.append(os.path.join(parent, "d%03d" % len(folders)))
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    kinds = ["text"] * 6 + ["binary"] * 3 + ["random"]
    for index, size in enumerate(file_sizes(rng, SMALL_FILES, total_bytes)):
        kind = kinds[index % len(kinds)]
        path = os.path.join(root, folders[1 + index % SMALL_FOLDERS], "f%04d.%s" % (index, kind[:3]))
        with open(path, "wb") as f:
            f.write(GENERATORS[kind](random.Random("small/%d" % index), size))
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))


def make_scale_corpus(root, count):
    for index in range(count):
        folder = os.path.join(root, "d%03d" % (index // 1000))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "t%06d.txt" % index)
        with open(path, "wb") as f:
            f.write(b"entry %d\n" % index)
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))


CORPORA = {"small": (make_small_corpus, 80), "big": (make_big_corpus, 200)}


def prepare_corpus(name, make, size):
    """The corpus folder and its ZIP, made once per generator version and size."""
    corpus = os.path.join(DATA_DIR, name)
    archive = corpus + ".zip"
    stamp = corpus + ".stamp"
    wanted = "version %d, %s\n" % (CORPUS_VERSION, size)
    have = open(stamp).read() if os.path.exists(stamp) else ""
    if have != wanted or not os.path.exists(archive):
        print("wine_extract: generating the corpus %s in %s" % (name, corpus), flush=True)
        for stale in (stamp, archive):
            if os.path.exists(stale):
                os.remove(stale)
        shutil.rmtree(corpus, ignore_errors=True)
        os.makedirs(corpus)
        make(corpus, size)
        subprocess.run(["zip", "-r", "-q", "-X", archive, "."], cwd=corpus, check=True,
                       timeout=RUN_LIMIT)
        with open(stamp, "w") as f:
            f.write(wanted)
    return corpus, archive


def write_manifest(archive, path):
    """What the floor program makes: every entry of the archive in its order."""
    with zipfile.ZipFile(archive) as z, open(path, "w", encoding="utf-8", newline="\n") as f:
        for info in z.infolist():
            name = info.filename.lstrip("./")
            if not name:
                continue
            if info.is_dir():
                f.write("D %s\n" % name.rstrip("/"))
            else:
                y, mo, d, h, mi, s = info.date_time
                f.write("F %d %d %d %s\n" % (info.file_size, (y - 1980) << 9 | mo << 5 | d,
                                             h << 11 | mi << 5 | s // 2, name))
    return path


def make_sfx(archive, out):
    done = subprocess.run([wt.MAKE_SFX, "-q", wt.STUB, archive, out], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=RUN_LIMIT)
    if done.returncode != 0:
        return None, done.stderr.decode(errors="replace").strip()
    return out, None


# ---------------------------------------------------------------- running and watching
def wineserver_pid():
    """The wineserver of the project's prefix (other prefixes may have theirs)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().startswith("wineserver"):  # Debian's is wineserver64
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("WINEPREFIX=" + wt.PREFIX).encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def peak_mb(pid):
    """The peak resident set of a live process so far (VmHWM), or None."""
    try:
        with open("/proc/%d/status" % pid, "rb") as f:
            return int(re.search(rb"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024
    except (OSError, AttributeError):
        return None


class PeakWatcher:
    """Reads a process's VmHWM until it ends. wait4's ru_maxrss would not do: it keeps the
    resident set of the forked Python from before the exec."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()
        self.worker = threading.Thread(target=self.watch, daemon=True)
        self.worker.start()

    def watch(self):
        while not self.done.is_set():
            value = peak_mb(self.pid)
            if value is None:
                break
            self.peak = max(self.peak, value)
            time.sleep(SAMPLE_SECONDS)

    def finish(self):
        self.done.set()
        self.worker.join()
        return self.peak


def cpu_seconds(pid):
    """(user, system) seconds of a live process, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS
    except (OSError, IndexError):
        return None


def run_wine(exe, args, cwd, trace=False):
    """Runs `exe` directly under Wine; answers a dict: seconds (process start to end),
    user, system (the process's CPU), peak_mb (its peak resident set), server_user,
    server_system (the wineserver's CPU meanwhile), started (wall clock), code, and with
    trace the requests of its main thread (the wineserver is restarted fresh around it)."""
    env = dict(wt._session.env)
    counter = None
    if trace:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        env["WINEDEBUG"] = "+server"
    server = None if trace else wineserver_pid()
    server_before = cpu_seconds(server) if server else None
    started = time.time()
    began = time.monotonic()
    proc = subprocess.Popen([wt.KIND.loader, exe, *args], env=env, cwd=cwd,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if trace else subprocess.DEVNULL)
    if trace:
        counter = RequestCounter(proc.stderr, proc.pid)
    watcher = PeakWatcher(proc.pid)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - began
    result = dict(seconds=seconds, user=usage.ru_utime, system=usage.ru_stime,
                  peak_mb=watcher.finish(), started=started,
                  code=os.waitstatus_to_exitcode(status))
    proc.returncode = result["code"]
    if server_before:
        after = cpu_seconds(server) or server_before
        result.update(server_user=after[0] - server_before[0],
                      server_system=after[1] - server_before[1])
    if trace:
        subprocess.run(["wineserver", "-k"], env=wt._session.env, timeout=60)
        result["requests"] = counter.finish()
        subprocess.run(["wineserver", "-p"], env=wt._session.env, timeout=60)
    return result


class RequestCounter:
    """Counts the requests of one process's main thread in a wineserver trace as it
    streams: the thread is the one whose init_first_thread names the process's Unix pid."""

    def __init__(self, stream, unix_pid):
        self.stream, self.unix_pid, self.count, self.thread = stream, unix_pid, 0, None
        self.worker = threading.Thread(target=self.read, daemon=True)
        self.worker.start()

    def read(self):
        marker = ("init_first_thread( unix_pid=%d," % self.unix_pid).encode()
        request = re.compile(rb"^([0-9a-f]{4,8}): [a-z_]+\( ")
        for line in self.stream:
            match = request.match(line)
            if not match:
                continue
            if self.thread is None and marker in line:
                self.thread = match.group(1)
            if match.group(1) == self.thread:
                self.count += 1

    def finish(self):
        self.worker.join(timeout=120)
        return self.count


def run_native_unzip(archive, out):
    began = time.monotonic()
    pid = subprocess.Popen(["unzip", "-q", "-o", archive, "-d", out],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).pid
    watcher = PeakWatcher(pid)
    _, status, usage = os.wait4(pid, 0)
    return dict(seconds=time.monotonic() - began, user=usage.ru_utime, system=usage.ru_stime,
                peak_mb=watcher.finish(), code=os.waitstatus_to_exitcode(status))


def timeline(sfx, folder):
    """One run of the stub through the window driver, which reports when the dialog came
    up; the stub's process is sampled from /proc for its CPU and peak memory while it
    runs, and the first and last entry are the oldest and newest change time in its tree."""
    out = os.path.join(folder, "out")
    name = os.path.basename(sfx).encode()
    marks, samples, stop = {}, {}, threading.Event()

    def sample():
        pid = None
        while not stop.is_set() and pid is None:
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and name in open("/proc/%s/cmdline" % entry, "rb").read():
                        pid = int(entry)
                        break
                except OSError:
                    pass
            time.sleep(SAMPLE_SECONDS / 2)
        while pid and not stop.is_set():
            cpu, peak = cpu_seconds(pid), peak_mb(pid)
            if cpu is None or peak is None:
                break
            samples.update(user=cpu[0], system=cpu[1], peak_mb=peak)
            time.sleep(SAMPLE_SECONDS)

    def note(event):
        kind = event["event"]
        if kind in ("start", "exit") or (kind in ("window", "dialog") and "dialog" not in marks):
            marks["dialog" if kind == "window" else kind] = time.time()

    server = wineserver_pid()
    server_before = cpu_seconds(server) if server else (0, 0)
    watcher = threading.Thread(target=sample, daemon=True)
    watcher.start()
    wt.run_program(sfx, "/auto " + wt.windows_path(out), ["timeout %d" % (RUN_LIMIT * 1000), wt.EXIT],
                   folder=folder, timeout=RUN_LIMIT + 30, on_event=note)
    stop.set()
    watcher.join()
    server_after = (cpu_seconds(server) if server else None) or server_before
    times = [os.lstat(os.path.join(d, f)).st_ctime for d, _, files in os.walk(out) for f in files]
    start = marks["start"]
    return dict(dialog=marks.get("dialog", start) - start, first=min(times) - start,
                last=max(times) - start, end=marks["exit"] - start,
                user=samples.get("user", 0), system=samples.get("system", 0),
                peak_mb=samples.get("peak_mb", 0), server_user=server_after[0] - server_before[0],
                server_system=server_after[1] - server_before[1])


# ---------------------------------------------------------------- the check
def tree(root):
    """Relative path -> size of every file under root; folders with a trailing '/'."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root) + "/"] = 0
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def diff_trees(a, b, contents=True):
    """None when the trees under a and b match (names, sizes, and bytes with contents),
    else what differs (diff -r)."""
    ta, tb = tree(a), tree(b)
    if ta != tb:
        return "names or sizes differ: %s" % sorted(set(ta.items()) ^ set(tb.items()))[:4]
    if contents:
        done = subprocess.run(["diff", "-rq", a, b], stdout=subprocess.PIPE, timeout=RUN_LIMIT)
        if done.returncode != 0:
            return done.stdout.decode(errors="replace")[:400]
    return None


# ---------------------------------------------------------------- the report
def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values):
    return "%.3f-%.3f" % (min(values), max(values)) if values else "-"


def measure_corpus(label, archive, corpus_entries, tools):
    """Builds the contestants for one archive, checks their trees, runs the rounds and the
    traced runs; answers the figures."""
    work = os.path.join(DATA_DIR, "run-" + label)
    os.makedirs(work, exist_ok=True)
    sfx, refusal = make_sfx(archive, os.path.join(work, "sfx-%s.exe" % wt.KIND.name))
    if refusal:
        return dict(refused=refusal)
    manifest = write_manifest(archive, os.path.join(work, "manifest.txt"))
    contestants = {"stub": (sfx, ["/auto"], True),
                   "stub /test": (sfx, ["/auto", "/test"], None),
                   "floor": (tools["floor"], [wt.windows_path(manifest)], False),
                   "GUI start-up": (tools["idle_dialog"], [], None),
                   "console start-up": (tools["idle_console"], [], None)}
    if tools["unzipsfx"]:
        contestants["unzipsfx"] = (peers.make_unzipsfx_archive(
            tools["unzipsfx"], archive, os.path.join(work, "unzipsfx-%s.exe" % wt.KIND.name)),
            ["-o", "-q", "-d"], True)
        contestants["unzip.exe"] = (tools["unzip"], ["-o", "-q", wt.windows_path(archive), "-d"], True)

    def run_one(name, trace=False):
        exe, args, contents = contestants[name]
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            tail = [] if contents is None else [wt.windows_path(out)]
            result = run_wine(exe, args + tail, folder, trace)
            if contents is not None:
                wrong = diff_trees(out, reference, contents)
                if wrong:
                    raise SystemExit("wine_extract: %s's tree differs from unzip's: %s" % (name, wrong))
            return result

    times = {name: [] for name in list(contestants) + ["unzip"]}
    figures = {}
    with wt.run_folder() as ref_folder:
        reference = os.path.join(ref_folder, "ref")
        native = run_native_unzip(archive, reference)
        figures["unzip"] = native
        for name in contestants:  # warm-up, and the check of every tree
            figures[name] = run_one(name)
        for _ in range(ROUNDS):
            with wt.run_folder() as folder:
                times["unzip"].append(run_native_unzip(archive, os.path.join(folder, "u"))["seconds"])
            for name in contestants:
                result = run_one(name)
                times[name].append(result["seconds"])
                figures[name] = result
        with wt.run_folder() as folder:
            line = timeline(sfx, folder)
        requests = {}
        for name in contestants:
            requests[name] = run_one(name, trace=True)["requests"]
    return dict(times=times, figures=figures, timeline=line, requests=requests,
                entries=corpus_entries)


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def report(label, r):
    print("  corpus %s" % label)
    if "refused" in r:
        print("    not measured: make-sfx refused the archive (%s)" % r["refused"])
        return
    t, fig, entries = r["times"], r["figures"], r["entries"]
    print("    %-18s %8s  %-13s %8s %8s %9s %9s" % ("contestant", "median", "spread", "user", "system",
                                                    "peak MB", "req/entry"))
    gui = median(t["GUI start-up"])
    console = median(t["console start-up"])
    start_up = {"stub": "GUI start-up", "stub /test": "GUI start-up", "unzipsfx": "console start-up",
                "unzip.exe": "console start-up", "floor": "console start-up"}
    for name in t:
        f = fig.get(name, {})
        req = r["requests"].get(name)
        per_entry = "-"
        if req is not None and name in start_up:
            per_entry = "%.1f" % ((req - r["requests"][start_up[name]]) / entries)
        elif req is not None:
            per_entry = "(%d)" % req
        print("    %-18s %8.3f  %-13s %8.3f %8.3f %9.1f %9s"
              % (name, median(t[name]), spread(t[name]), f.get("user", 0), f.get("system", 0),
                 f.get("peak_mb", 0), per_entry))
    stub_net = median(t["stub"]) - gui
    floor_net = median(t["floor"]) - console
    test_net = median(t["stub /test"]) - gui
    rows = [("stub net / floor net", ratio(stub_net, floor_net)),
            ("stub net / larger of /test and floor net", ratio(stub_net, max(test_net, floor_net))),
            ("stub net / native unzip", ratio(stub_net, median(t["unzip"])))]
    if "unzipsfx" in t:
        rows.insert(0, ("stub net / UnZipSFX net", ratio(stub_net, median(t["unzipsfx"]) - console)))
    rows.append(("requests per entry", (r["requests"]["stub"] - r["requests"]["GUI start-up"]) / entries))
    targets = dict(TARGETS.get(label, []))
    for what, value in rows:
        target = targets.get(what)
        verdict = "" if target is None else "   (target <= %.1f: %s)" % (target, "met" if value <= target else "NOT met")
        print("    %-40s %7.2f%s" % (what, value, verdict))
    peak = fig["stub"]["peak_mb"]
    print("    stub peak memory           %7.1f MB   (target < %d: %s)"
          % (peak, PEAK_TARGET_MB, "met" if peak < PEAK_TARGET_MB else "NOT met"))
    line = r["timeline"]
    off_cpu = line["end"] - line["user"] - line["system"] - line["server_user"] - line["server_system"]
    print("    timeline of one run (s from the process's start): dialog up %.3f, first entry %.3f, "
          "last entry %.3f, end %.3f" % (line["dialog"], line["first"], line["last"], line["end"]))
    print("      CPU: stub %.3f user + %.3f system, wineserver %.3f user + %.3f system; "
          "off-CPU remainder %.3f; peak %.1f MB"
          % (line["user"], line["system"], line["server_user"], line["server_system"], off_cpu,
             line["peak_mb"]))


def scale_run(count, tools):
    corpus, archive = prepare_corpus("scale-%d" % count, make_scale_corpus, count)
    work = os.path.join(DATA_DIR, "run-scale")
    os.makedirs(work, exist_ok=True)
    sfx, refusal = make_sfx(archive, os.path.join(work, "sfx-%d-%s.exe" % (count, wt.KIND.name)))
    if refusal:
        return dict(refused=refusal)
    results = {}
    for trace in (False, True):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            results[trace] = run_wine(sfx, ["/auto", wt.windows_path(out)], folder, trace)
            if len(tree(out)) != len(tree(corpus)):
                raise SystemExit("wine_extract: the scale run of %d entries made %d of %d"
                                 % (count, len(tree(out)), len(tree(corpus))))
    entries = len(tree(corpus))
    with wt.run_folder() as folder:
        idle = run_wine(tools["idle_dialog"], [], folder, trace=True)["requests"]
    run = results[False]
    return dict(seconds=run["seconds"], per_entry_ms=1000 * run["seconds"] / entries,
                requests=(results[True]["requests"] - idle) / entries, peak_mb=run["peak_mb"],
                user=run["user"], system=run["system"], entries=entries)


def main():
    kinds = wt.runnable_stubs()
    for name in kinds:
        wt.use(name)
        absent = wt.missing_tools((wt.STUB, wt.DRIVER, wt.MAKE_SFX, "zip", "unzip", "apt-get",
                                   wt.KIND.gcc))
        if absent:
            raise SystemExit("wine_extract: missing " + ", ".join(absent))
    print("wine_extract: measuring the stubs %s; figures of a loaded machine are noisy"
          % " ".join(kinds), flush=True)
    os.makedirs(DATA_DIR, exist_ok=True)
    tools = {}
    for arch in peers.TRIPLETS:  # every stub architecture is built, runnable or not
        tools[arch] = peers.build(arch)
    corpora = {}
    for label, (make, size) in CORPORA.items():
        size_mb = SCALE_MB * size / 200 if SCALE_MB else size
        corpus, archive = prepare_corpus(label, make, int(size_mb * 1e6))
        corpora[label] = (archive, len(tree(corpus)))
    wt.start(needs=("stub", "driver"))
    try:
        for name in kinds:
            wt.use(name)
            print("wine_extract: %s stub, %d bytes; %d rounds" % (name, os.path.getsize(wt.STUB), ROUNDS),
                  flush=True)
            for label, (archive, entries) in corpora.items():
                report(label, measure_corpus(label, archive, entries, tools[name]))
                sys.stdout.flush()
            print("  scale: tiny entries, one folder per 1,000")
            for count in SCALE_COUNTS:
                r = scale_run(count, tools[name])
                if "refused" in r:
                    print("    %7d entries: not measured, make-sfx refused them (%s)" % (count, r["refused"]))
                    continue
                print("    %7d entries: %8.2f s, %.3f ms and %.1f requests per entry, peak %.1f MB, "
                      "CPU %.1f user + %.1f system"
                      % (count, r["seconds"], r["per_entry_ms"], r["requests"], r["peak_mb"],
                         r["user"], r["system"]))
                sys.stdout.flush()
    finally:
        wt.stop()


if __name__ == "__main__":
    main()
