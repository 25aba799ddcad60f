"""The builder against its peers: wall time, CPU time, peak memory and size of make-sfx
(default level, --level 6, --level 12, --jobs 1, --method lzma) against Info-ZIP `zip -9 -r` and 7-Zip's
ZIP deflate (`7z a -tzip -mx9`), on the bench corpora (bench/wine_extract.py's small and
big, made once in build/bench-data/) and on held-out trees the tests never see: Windows
binaries (Wine's 32-bit DLLs and programs) and C++ headers. Then a generated payload of
several GB (BENCH_BUILDER_PAYLOAD_GB, default 5; 0 skips it) packed with --split 1g, once
from the folder and once from a ZIP of it (zip -1, which make-sfx copies through): their
time and peak memory, which must stay under 256 MB.

Figures come from /usr/bin/time (elapsed, user + system, maximum resident set size), one
run each; the ratios are to zip -9's size and wall time. On a busy machine the wall times
swing: the CPU times say what each program costs.

Targets (issue 27): the default level at most 0.99 x zip -9's size in at most 0.5 x its
wall time; --level 12 at most 0.96 x its size in at most 1.0 x its wall time. On the
held-out trees also the solid format, make-sfx --format 7z, against 7-Zip's `7z a -t7z
-mx9` (issue 26): at most 1.0 x its size in at most 1.5 x its wall time, peak under 1 GB.

Usage: builder.py   (variables: BENCH_BUILDER_PAYLOAD_GB, BENCH_BUILDER_TREES=small,big,dll,text
to pick trees, BENCH_CORPUS_MB as for wine_extract.py)"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
HOST_DIR = os.environ.get("SFX_HOST_DIR") or os.path.join(SOURCE_DIR, "build", "host")
MAKE_SFX = os.path.join(HOST_DIR, "make-sfx")
STUB = os.path.join(os.environ.get("SFX_WIN32_DIR") or os.path.join(SOURCE_DIR, "build", "win32"),
                    "sfx-stub.exe")
DATA_DIR = os.path.join(SOURCE_DIR, "build", "bench-data")
PAYLOAD_GB = float(os.environ.get("BENCH_BUILDER_PAYLOAD_GB", "5"))
TREES = os.environ.get("BENCH_BUILDER_TREES", "small,big,dll,text").split(",")
RUN_LIMIT = 3600
PEAK_LIMIT_MB = 256
TARGETS = {"default": (0.99, 0.5), "--level 12": (0.96, 1.0)}

# Held-out trees: copied once into build/bench-data so their files are plain and stay put.
WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"
HEADERS = ["/usr/include/c++", "/usr/include/llvm-14"]
DLL_SKIP, DLL_COUNT = 25, 105  # past the largest few, about 170 MB


def contestants(tree, out):
    sfx = [MAKE_SFX, "-q", "--stub", STUB]
    return [
        ("make-sfx default", sfx + [tree, out + ".exe"], out + ".exe"),
        ("make-sfx --level 6", sfx + ["--level", "6", tree, out + ".exe"], out + ".exe"),
        ("make-sfx --level 12", sfx + ["--level", "12", tree, out + ".exe"], out + ".exe"),
        ("make-sfx --jobs 1", sfx + ["--jobs", "1", tree, out + ".exe"], out + ".exe"),
        ("make-sfx --method lzma", sfx + ["--method", "lzma", tree, out + ".exe"], out + ".exe"),
        ("zip -9 -r", ["zip", "-q", "-9", "-r", out + ".zip", "."], out + ".zip"),
        ("7z -tzip -mx9", ["7z", "a", "-bd", "-tzip", "-mx9", out + ".7z.zip", "."], out + ".7z.zip"),
    ]


def timed(command, cwd):
    """Wall seconds, CPU seconds and peak MB of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M", *command], cwd=cwd,
                       check=True, stdout=subprocess.DEVNULL, timeout=RUN_LIMIT)
        wall, user, system, peak_kb = report.read().split()[-4:]
    return float(wall), float(user) + float(system), int(peak_kb) / 1024


def held_out_dlls():
    folder = os.path.join(DATA_DIR, "held-dll")
    if not os.path.isdir(folder):
        names = sorted((n for n in os.listdir(WINE_DLLS) if n.endswith((".dll", ".exe"))),
                       key=lambda n: (-os.path.getsize(os.path.join(WINE_DLLS, n)), n))
        os.makedirs(folder)
        for name in names[DLL_SKIP:DLL_SKIP + DLL_COUNT]:
            shutil.copy(os.path.join(WINE_DLLS, name), folder)
    return folder


def held_out_text():
    folder = os.path.join(DATA_DIR, "held-text")
    if not os.path.isdir(folder):
        for source in HEADERS:
            shutil.copytree(source, os.path.join(folder, os.path.basename(source)), symlinks=False)
    return folder


def corpus(name):
    sys.path.insert(0, HERE)
    import wine_extract  # the bench corpora, made once and shared with the Wine benchmark
    make, size_mb = wine_extract.CORPORA[name]
    if wine_extract.SCALE_MB:  # as wine_extract.py scales them
        size_mb = wine_extract.SCALE_MB * size_mb / 200
    folder, _ = wine_extract.prepare_corpus(name, make, int(size_mb * 1e6))
    return folder


def tree_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files)


def compare(label, folder, scratch):
    print(f"\n{label}: {folder}, {tree_bytes(folder) / 1e6:.1f} MB", flush=True)
    print(f"  {'program':22} {'wall s':>8} {'CPU s':>8} {'peak MB':>8} {'bytes':>13} "
          f"{'size/zip':>9} {'wall/zip':>9}")
    rows = []
    for name, command, output in contestants(folder, os.path.join(scratch, "out")):
        if os.path.exists(output):
            os.remove(output)
        wall, cpu, peak = timed(command, folder)
        rows.append((name, wall, cpu, peak, os.path.getsize(output)))
        os.remove(output)
    zip_row = next(r for r in rows if r[0] == "zip -9 -r")
    for name, wall, cpu, peak, size in rows:
        print(f"  {name:22} {wall:8.2f} {cpu:8.2f} {peak:8.1f} {size:13,} "
              f"{size / zip_row[4]:9.3f} {wall / zip_row[1]:9.2f}")
    for key, (size_target, wall_target) in TARGETS.items():
        name, wall, cpu, _, size = next(r for r in rows if r[0] == "make-sfx " + key)
        met = size / zip_row[4] <= size_target and wall / zip_row[1] <= wall_target
        print(f"  target {key}: size <= {size_target} x zip -9 and wall <= {wall_target} x: "
              f"{'met' if met else 'missed'} (CPU {cpu / zip_row[2]:.2f} x zip -9's)")


# --format 7z against 7-Zip's own solid 7z: size and wall time ratios, peak MB.
SOLID_TARGETS = (1.0, 1.5, 1024)


def seven_part(path):
    """The bytes of the 7z archive inside a self-extractor: from its signature header on."""
    with open(path, "rb") as f:
        data = f.read()
    return len(data) - data.find(b"7z\xbc\xaf\x27\x1c")


def compare_solid(label, folder, scratch):
    """make-sfx --format 7z beside 7z a -t7z -mx9 on one held-out tree."""
    out = os.path.join(scratch, "solid")
    runs = [("make-sfx --format 7z", [MAKE_SFX, "-q", "--stub", STUB, "--format", "7z", folder,
                                      out + ".exe"], out + ".exe", seven_part),
            ("7z -t7z -mx9", ["7z", "a", "-bd", "-t7z", "-mx9", out + ".7z", "."], out + ".7z",
             os.path.getsize)]
    print(f"\n{label}, solid: {folder}, {tree_bytes(folder) / 1e6:.1f} MB", flush=True)
    rows = []
    for name, command, output, size_of in runs:
        if os.path.exists(output):
            os.remove(output)
        wall, cpu, peak = timed(command, folder)
        rows.append((name, wall, cpu, peak, size_of(output)))
        os.remove(output)
    for name, wall, cpu, peak, size in rows:
        print(f"  {name:22} {wall:8.2f} s {cpu:8.2f} s CPU {peak:8.1f} MB {size:13,} bytes")
    (_, wall, _, peak, size), (_, wall7, _, _, size7) = rows
    size_target, wall_target, peak_target = SOLID_TARGETS
    met = size / size7 <= size_target and wall / wall7 <= wall_target and peak <= peak_target
    print(f"  target --format 7z: size {size / size7:.3f} (<= {size_target}) and wall "
          f"{wall / wall7:.2f} (<= {wall_target}) x 7z's, peak {peak:.0f} MB (<= {peak_target}): "
          f"{'met' if met else 'missed'}")


def generated_payload(folder, gigabytes):
    """Half random, half text that deflate shrinks, in files of 512 MiB."""
    piece = 512 << 20
    text = (b"".join(b"line %d of a generated payload, compressible but not trivially %x\n"
                     % (i, i * 2654435761 % 4093) for i in range(60000)))
    count = max(1, int(gigabytes * (1 << 30) // piece))
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        path = os.path.join(folder, f"part{i:03}.{'bin' if i % 2 else 'txt'}")
        if os.path.exists(path) and os.path.getsize(path) == piece:
            continue
        with open(path, "wb") as f:
            written = 0
            while written < piece:
                block = os.urandom(1 << 20) if i % 2 else text[: 1 << 20]
                f.write(block[: piece - written])
                written += len(block[: piece - written])
    return count * piece


def split_build(label, source, scratch):
    """Packs `source` with --split 1g; prints and answers its peak MB."""
    out = os.path.join(scratch, "big", "setup.exe")
    os.makedirs(os.path.dirname(out))
    wall, cpu, peak = timed([MAKE_SFX, "-q", "--stub", STUB, "--split", "1g", source, out], scratch)
    volumes = sorted(n for n in os.listdir(os.path.dirname(out)) if n != "setup.exe")
    total = sum(os.path.getsize(os.path.join(os.path.dirname(out), n)) for n in volumes)
    print(f"  {label}: {wall:.1f} s wall, {cpu:.1f} s CPU, peak {peak:.1f} MB "
          f"(limit {PEAK_LIMIT_MB}), {len(volumes)} volumes, {total:,} bytes", flush=True)
    shutil.rmtree(os.path.dirname(out))
    return peak


def big_payload(scratch):
    folder = os.path.join(DATA_DIR, "payload")
    size = generated_payload(folder, PAYLOAD_GB)
    print(f"\ngenerated payload: {size / 2**30:.1f} GiB in {size >> 29} files, --split 1g:")
    peaks = [split_build("the folder", folder, scratch)]
    # A ZIP INPUT is read by offset, never whole: its memory must not grow with it either.
    archive = os.path.join(scratch, "payload.zip")
    subprocess.run(["zip", "-q", "-1", "-r", archive, "."], cwd=folder, check=True, timeout=RUN_LIMIT)
    peaks.append(split_build("a ZIP of it (zip -1)", archive, scratch))
    os.remove(archive)
    return max(peaks) <= PEAK_LIMIT_MB


def main():
    for program in (MAKE_SFX, STUB):
        if not os.path.exists(program):
            print(f"builder.py: {program} is missing; run make build first", file=sys.stderr)
            return 1
    os.makedirs(DATA_DIR, exist_ok=True)
    makers = {"small": lambda: corpus("small"), "big": lambda: corpus("big"),
              "dll": held_out_dlls, "text": held_out_text}
    labels = {"small": "bench corpus small", "big": "bench corpus big",
              "dll": "held-out Windows binaries", "text": "held-out C++ headers"}
    with tempfile.TemporaryDirectory(prefix="bench-builder-", dir=DATA_DIR) as scratch:
        for tree in TREES:
            compare(labels[tree], makers[tree](), scratch)
            if tree in ("dll", "text"):
                compare_solid(labels[tree], makers[tree](), scratch)
        if PAYLOAD_GB > 0 and not big_payload(scratch):
            print("builder.py: the payload's peak memory is over the limit", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
