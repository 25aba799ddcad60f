"""Extraction speed of the real stub under Wine against native Info-ZIP unzip.

Builds a repeatable corpus of about 200 MB (text, structured binaries and incompressible
data in several hundred files and folders) in build/bench-data/, packs it with Info-ZIP
zip, turns the ZIP into a self-extractor with make-sfx, and then times side by side:
  stub      the self-extractor under Wine, unattended into a fresh folder;
  unzip     native `unzip -q -o` of the same self-extractor file into a fresh folder;
  baseline  a program that only shows one dialog and exits (tools/wine_baseline/
            idle_dialog.c), in the same prefix and desktop: Wine's own start-up.
A Wine run is timed from the window driver's "start" event (the program was created) to its
"exit" event, so both Wine figures carry the same process creation and neither carries the
driver's own start. The wineserver is warm: every program runs once before the timed rounds,
and the baseline program runs untimed right before each timed Wine run. Dirty pages of
earlier runs are flushed before each timed run, so that no run pays for the write-back of
another. Each figure is the median of ROUNDS rounds. The stub's output tree must equal
unzip's, or no figure is printed and the run fails.

Every stub this machine runs under Wine is measured (both where 32-bit programs run, the
64-bit one otherwise), each against its own start-up baseline, in the same interleaved
rounds as unzip; the report names each.

Environment: BENCH_CORPUS_MB scales the corpus (default 200); SFX_HOST_DIR, SFX_WIN32_DIR,
SFX_WIN64_DIR (default build/host, build/win32, build/win64) name the builds;
SFX_WINE_STUBS=win64 measures the 64-bit stub on a machine that runs both."""

import hashlib
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
os.environ.setdefault("SFX_SOURCE_DIR", SOURCE_DIR)
os.environ.setdefault("SFX_HOST_DIR", os.path.join(SOURCE_DIR, "build", "host"))
os.environ.setdefault("SFX_WIN32_DIR", os.path.join(SOURCE_DIR, "build", "win32"))
os.environ.setdefault("SFX_WIN64_DIR", os.path.join(SOURCE_DIR, "build", "win64"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wine"))
import winetest as wt  # noqa: E402

DATA_DIR = os.path.join(SOURCE_DIR, "build", "bench-data")
CORPUS_VERSION = 1  # raise when the generator changes, so an old corpus is made anew
CORPUS_MB = float(os.environ.get("BENCH_CORPUS_MB", "200"))
BASELINE_SOURCE = os.path.join(SOURCE_DIR, "tools", "wine_baseline", "idle_dialog.c")
ROUNDS = 5
RUN_LIMIT = 600          # seconds for any one timed run
FIXED_MTIME = 1640995200  # 2022-01-01, so the ZIP's bytes do not depend on the day
SAMPLED_HASHES = 8
RATIO_TARGET = 1.0

# Corpus parts: folder, share of the total size, number of files, generator name.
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


def make_corpus(root, total_bytes):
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


def prepare_inputs():
    """The corpus, its ZIP and the self-extractor; the first two are made once per size."""
    os.makedirs(DATA_DIR, exist_ok=True)
    corpus = os.path.join(DATA_DIR, "corpus")
    archive = os.path.join(DATA_DIR, "corpus.zip")
    stamp = os.path.join(DATA_DIR, "corpus.stamp")
    wanted = "version %d, %g MB\n" % (CORPUS_VERSION, CORPUS_MB)
    have = open(stamp).read() if os.path.exists(stamp) else ""
    if have != wanted or not os.path.exists(archive):
        print("wine_extract: generating the corpus in %s" % corpus, flush=True)
        for stale in (stamp, archive):
            if os.path.exists(stale):
                os.remove(stale)
        shutil.rmtree(corpus, ignore_errors=True)
        make_corpus(corpus, int(CORPUS_MB * 1e6))
        subprocess.run(["zip", "-r", "-q", "-X", archive, "."], cwd=corpus, check=True,
                       timeout=RUN_LIMIT)
        with open(stamp, "w") as f:
            f.write(wanted)
    sfx = os.path.join(DATA_DIR, "bench-sfx-%s.exe" % wt.KIND.name)
    wt.make_sfx(archive, sfx)
    return corpus, archive, sfx


def build_baseline():
    """The baseline program for the stub in use: the same architecture and loader."""
    out = os.path.join(DATA_DIR, "idle_dialog-%s.exe" % wt.KIND.name)
    entry = "_idle_entry" if wt.KIND.name == "win32" else "idle_entry"  # i386 adds a '_'
    subprocess.run([wt.KIND.gcc, "-Os", "-Wall", "-nostdlib", "-mwindows",
                    "-e", entry, "-o", out, BASELINE_SOURCE, "-lkernel32", "-luser32"],
                   check=True, timeout=120)
    return out


# ---------------------------------------------------------------- the runs
def wine_run(exe, args, folder):
    """Runs `exe` under the driver until it exits; answers (seconds from the program's
    creation to its end, seconds from its creation to its first window or None)."""
    marks = {}

    def note(event):
        kind = event["event"]
        if kind in ("start", "exit") or (kind in ("window", "dialog") and "window" not in marks):
            marks["window" if kind == "dialog" else kind] = time.monotonic()

    _, code = wt.run_program(exe, args, ["timeout %d" % (RUN_LIMIT * 1000), wt.EXIT],
                             folder=folder, timeout=RUN_LIMIT + 30, on_event=note)
    if code != 0:
        raise SystemExit("wine_extract: %s exited with %s" % (os.path.basename(exe), code))
    first_window = marks["window"] - marks["start"] if "window" in marks else None
    return marks["exit"] - marks["start"], first_window


def warm_up(baseline):
    """An untimed run just before a timed one: a Wine program that starts after a second or
    more without one takes up to 0.3 s longer, which would land on whichever timed run
    follows unzip or a clean-up."""
    with wt.run_folder() as folder:
        wine_run(baseline, "", folder)


def time_stub(sfx, folder):
    out = os.path.join(folder, "out")
    seconds, first_window = wine_run(sfx, "/auto " + wt.windows_path(out), folder)
    return seconds, first_window, out


def time_unzip(sfx, folder):
    out = os.path.join(folder, "out")
    started = time.monotonic()
    done = subprocess.run(["unzip", "-q", "-o", sfx, "-d", out], timeout=RUN_LIMIT,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        raise SystemExit("wine_extract: unzip failed (%d): %s"
                         % (done.returncode, done.stdout.decode(errors="replace")))
    return seconds, out


def time_baseline(baseline, folder):
    return wine_run(baseline, "", folder)[0]


# ---------------------------------------------------------------- the check
def tree(root):
    """Relative path -> size of every file under root."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def compare_trees(stub_out, unzip_out, names=None):
    """Fails the benchmark unless both trees hold the same files with the same sizes and the
    same bytes in `names` (every file when None). Answers the file count."""
    stub_tree, unzip_tree = tree(stub_out), tree(unzip_out)
    if stub_tree != unzip_tree:
        missing = sorted(set(unzip_tree) - set(stub_tree))[:5]
        extra = sorted(set(stub_tree) - set(unzip_tree))[:5]
        differ = sorted(n for n in set(stub_tree) & set(unzip_tree)
                        if stub_tree[n] != unzip_tree[n])[:5]
        raise SystemExit("wine_extract: the stub's tree differs from unzip's (%d vs %d files; "
                         "missing %s, extra %s, other size %s)"
                         % (len(stub_tree), len(unzip_tree), missing, extra, differ))
    for name in sorted(unzip_tree) if names is None else names:
        if file_hash(os.path.join(stub_out, name)) != file_hash(os.path.join(unzip_out, name)):
            raise SystemExit("wine_extract: %s differs between the stub and unzip" % name)
    return len(unzip_tree)


def sampled_names(corpus):
    """A few files of every kind: the largest, the smallest and some between."""
    names = sorted(tree(corpus).items(), key=lambda item: (item[1], item[0]))
    step = max(1, len(names) // (SAMPLED_HASHES - 1))
    return [name for name, _ in names[::step]] + [names[-1][0]]


# ---------------------------------------------------------------- the report
def seconds_list(values):
    return " ".join("%.3f" % v for v in values)


def spread(values):
    return "median of %d, %.3f-%.3f: %s" % (len(values), min(values), max(values), seconds_list(values))


def main():
    kinds = wt.runnable_stubs()
    for name in kinds:
        wt.use(name)
        absent = wt.missing_tools((wt.STUB, wt.DRIVER, wt.MAKE_SFX, "zip", "unzip", wt.KIND.gcc))
        if absent:
            raise SystemExit("wine_extract: missing " + ", ".join(absent))
    print("wine_extract: measuring the stubs %s" % " ".join(kinds), flush=True)
    # Each stub gets its own self-extractor and its own start-up baseline (a program of the
    # same architecture under the same loader).
    sfx, baseline = {}, {}
    for name in kinds:
        wt.use(name)
        corpus, archive, sfx[name] = prepare_inputs()
        baseline[name] = build_baseline()
    samples = sampled_names(corpus)
    stub_times = {name: [] for name in kinds}
    baseline_times = {name: [] for name in kinds}
    window_times = {name: [] for name in kinds}
    unzip_times = []
    wt.start()
    try:
        # Warm-up: one untimed run of each, with a full comparison of the trees.
        with wt.run_folder() as unzip_folder:
            _, unzip_out = time_unzip(sfx[kinds[0]], unzip_folder)
            if tree(unzip_out) != tree(corpus):
                raise SystemExit("wine_extract: unzip's tree differs from the corpus")
            for name in kinds:
                wt.use(name)
                with wt.run_folder() as stub_folder:
                    _, _, stub_out = time_stub(sfx[name], stub_folder)
                    files = compare_trees(stub_out, unzip_out)
                with wt.run_folder() as folder:
                    time_baseline(baseline[name], folder)
        # Rounds: every stub, unzip and every baseline once, one after the other.
        for _ in range(ROUNDS):
            with wt.run_folder() as unzip_folder:
                os.sync()
                seconds, unzip_out = time_unzip(sfx[kinds[0]], unzip_folder)
                unzip_times.append(seconds)
                for name in kinds:
                    wt.use(name)
                    with wt.run_folder() as stub_folder:
                        os.sync()
                        warm_up(baseline[name])
                        seconds, first_window, stub_out = time_stub(sfx[name], stub_folder)
                        stub_times[name].append(seconds)
                        if first_window is not None:
                            window_times[name].append(first_window)
                        compare_trees(stub_out, unzip_out, samples)
                    with wt.run_folder() as folder:
                        os.sync()
                        warm_up(baseline[name])
                        baseline_times[name].append(time_baseline(baseline[name], folder))
    finally:
        wt.stop()

    unzip = statistics.median(unzip_times)
    corpus_bytes = sum(tree(corpus).values())
    print("wine_extract: %.1f MB in %d files, ZIP %.1f MB; %d interleaved rounds"
          % (corpus_bytes / 1e6, files, os.path.getsize(archive) / 1e6, ROUNDS))
    print("  unzip -q -o, native            %7.3f s   (%s)" % (unzip, spread(unzip_times)))
    for name in kinds:
        wt.use(name)
        stub, start_up = (statistics.median(t) for t in (stub_times[name], baseline_times[name]))
        ratio = (stub - start_up) / unzip
        print("  %s stub under Wine, unattended  %7.3f s   (%s)" % (name, stub, spread(stub_times[name])))
        print("  %s Wine start-up baseline       %7.3f s   (%s)"
              % (name, start_up, spread(baseline_times[name])))
        if window_times[name]:
            print("  %s stub: creation to dialog     %7.3f s" % (name, statistics.median(window_times[name])))
        print("  %s (stub - baseline) / unzip    %7.3f     (target <= %.1f: %s)"
              % (name, ratio, RATIO_TARGET, "met" if ratio <= RATIO_TARGET else "NOT met"))
        print("  %s stub size                    %7d bytes" % (name, os.path.getsize(wt.STUB)))
    print("  output trees equal: %d files, %d hashes per round" % (files, len(samples)))


if __name__ == "__main__":
    main()
