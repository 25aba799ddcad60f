#!/usr/bin/env python3
"""The 32-bit word's rows: inflate and LZMA decoding as the 32-bit stub compiles them
(i686, the stubs' -Os), against zlib and liblzma built for i686, on text and binaries
taken from this machine (the same kinds of files as bench-codecs takes).

The program (bench/i386/codecs32.cpp) is built with `g++ -m32` (Debian's g++-multilib)
against the i386 zlib and liblzma. Where the kernel runs no 32-bit code it runs under
qemu-i386, user-mode emulation: both sides are then emulated alike, so the ratio says how
our i686 code compares with theirs, while the MB/s are the emulator's, not a processor's.
Each line is the median of RUNS runs (BENCH_CODECS32_RUNS, default 3) with its spread;
each run takes the best of ROUNDS interleaved decodes. Skips, saying why, when the
compiler or the libraries are missing."""
import lzma
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "bench" / "i386"
INFLATE_BYTES = 8 << 20
LZMA_BYTES = 4 << 20
ROUNDS = 3
CODEC_SOURCES = ["codecs/inflate.cpp", "codecs/inflate_fast.cpp", "codecs/inflate_tables.cpp",
                 "codecs/inflate_deferred.cpp", "codecs/lzma.cpp", "codecs/lzma2.cpp",
                 "codecs/lzma_symbols.cpp", "base/bytes.cpp"]
I386_LIBS = pathlib.Path("/usr/lib/i386-linux-gnu")
STUB_FLAGS = ["-Os", "-fno-tree-loop-distribute-patterns"]


def gather(roots, limit, wanted):
    files = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path) and wanted(path):
                    files.append(path)
    out = bytearray()
    for path in sorted(files):
        try:
            with open(path, "rb") as f:
                out += f.read()
        except OSError:
            continue
        if len(out) >= limit:
            break
    return bytes(out[:limit])


def is_text(path):
    return os.path.splitext(path)[1] in (".h", ".hpp", ".txt", ".py", ".html", ".c")


def is_binary(path):
    return ".so" in os.path.basename(path) or os.path.dirname(path) == "/usr/bin"


def build():
    """Builds the program; answers its path, or None with the reason printed."""
    if not shutil.which("g++"):
        print("codecs32: skipped, no g++")
        return None
    libs = [I386_LIBS / "libz.so.1", I386_LIBS / "liblzma.so.5"]
    missing = [str(p) for p in libs if not p.exists()]
    if missing:
        print("codecs32: skipped, missing i386 libraries: " + ", ".join(missing))
        return None
    WORK.mkdir(parents=True, exist_ok=True)
    program = WORK / "codecs32"
    objects = []
    for source in CODEC_SOURCES:
        obj = WORK / (source.replace("/", "_") + ".o")
        cmd = ["g++", "-m32", "-std=c++17", "-I", str(ROOT / "src"), *STUB_FLAGS, "-c",
               str(ROOT / "src" / source), "-o", str(obj)]
        if subprocess.run(cmd).returncode != 0:
            print("codecs32: skipped, g++ -m32 failed (is g++-multilib installed?)")
            return None
        objects.append(str(obj))
    cmd = ["g++", "-m32", "-std=c++17", "-O2", "-I", str(ROOT / "src"),
           str(ROOT / "bench" / "i386" / "codecs32.cpp"), *objects, *map(str, libs), "-o", str(program)]
    if subprocess.run(cmd).returncode != 0:
        print("codecs32: skipped, the program did not link")
        return None
    return program


def runner(program):
    """Runs 32-bit code natively where the kernel does, else under qemu-i386."""
    try:
        if subprocess.run([str(program)], capture_output=True).returncode == 2:
            return [], "native"
    except OSError:
        pass
    if shutil.which("qemu-i386"):
        return ["qemu-i386"], "under qemu-i386 (emulated: compare the ratios, not the MB/s)"
    return None, "no way to run 32-bit code (no qemu-i386)"


def main():
    program = build()
    if not program:
        return 0
    prefix, how = runner(program)
    if prefix is None:
        print("codecs32: skipped, " + how)
        return 0
    runs = int(os.environ.get("BENCH_CODECS32_RUNS", "3"))
    classes = {
        "text": gather(["/usr/include", "/usr/share/doc", "/usr/lib/python3"], INFLATE_BYTES, is_text),
        "binary": gather(["/usr/bin", "/usr/lib/x86_64-linux-gnu"], INFLATE_BYTES, is_binary),
    }
    print(f"The 32-bit stub's codecs (i686, -Os), {how}; median of {runs} runs, [min-max]:")
    print(f"{'codec':8} {'data':7} {'ours MB/s':>10} {'peer MB/s':>10} {'ours/peer':>10}  (peer: zlib; liblzma for lzma)")
    failed = False
    for codec in ("inflate", "lzma"):
        for name, data in classes.items():
            if codec == "inflate":
                plain = data
                z = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
                packed = z.compress(plain) + z.flush()
            else:
                plain = data[:LZMA_BYTES]
                chain = [{"id": lzma.FILTER_LZMA1, "preset": 6}]
                packed = lzma._encode_filter_properties(chain[0]) + lzma.compress(
                    plain, format=lzma.FORMAT_RAW, filters=chain)
            plain_path, packed_path = WORK / f"{name}.{codec}.plain", WORK / f"{name}.{codec}.packed"
            plain_path.write_bytes(plain)
            packed_path.write_bytes(packed)
            rows = []
            for _ in range(runs):
                done = subprocess.run(prefix + [str(program), codec, str(plain_path), str(packed_path), str(ROUNDS)],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    print(f"codecs32: {codec} {name} failed: {done.stderr.strip()}")
                    failed = True
                    break
                rows.append([float(x) for x in done.stdout.split()])
            if len(rows) != runs:
                continue
            ours, peer, ratio = (statistics.median(r[i] for r in rows) for i in range(3))
            low, high = min(r[2] for r in rows), max(r[2] for r in rows)
            print(f"{codec:8} {name:7} {ours:10.1f} {peer:10.1f} {ratio:10.2f}  [{low:.2f}-{high:.2f}]")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
