#!/usr/bin/env python3
"""Archive sizes: what make-sfx packs a tree into (deflate, --method lzma and the solid
--format 7z) beside
Info-ZIP zip -9, 7-Zip's ZIP with LZMA per file (7z a -tzip -mm=LZMA -mx9) and 7-Zip's
solid 7z (7z a -t7z -mx9). Sizes are of the archive part: the self-extractor's ZIP without
the stub and its texts in front.

Trees (held out: no test packs them), copied once into build/bench-data/sizes/:
  wine-pe     Windows DLL and EXE files of Wine's PE builds, both architectures, taken by
              name in a fixed stride up to the budget;
  mingw-dlls  the mingw-w64 runtime DLLs (libstdc++, libgcc, winpthread, ...) of both
              architectures;
  c-headers   C headers from /usr/include, in name order up to the budget;
  packed      files compressed already (.gz, .jpg, .png, .zip, .jar, .whl under /usr), the
              kinds taken in turn, each file under an eighth of the budget, no content twice;
  small, big  wine_extract.py's generated corpora, made to the budget: many small files
              in a deep tree, and a few hundred larger ones (text, structured binaries,
              random data).
BENCH_SIZES_MB is each tree's budget (default 60); BENCH_SIZES_TREES lists the trees to run
(default: all). Runs on its own (python3 bench/sizes.py) and as part of make bench."""

import glob
import hashlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_extract  # noqa: E402 (the generators of its corpora)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
BUILD = os.path.join(SOURCE_DIR, "build")
MAKE_SFX = os.path.join(os.environ.get("SFX_HOST_DIR", os.path.join(BUILD, "host")), "make-sfx")
STUB = os.path.join(os.environ.get("SFX_WIN32_DIR", os.path.join(BUILD, "win32")), "sfx-stub.exe")
DATA_DIR = os.path.join(BUILD, "bench-data", "sizes")
BUDGET = int(float(os.environ.get("BENCH_SIZES_MB", "60")) * 1e6)
WANTED = os.environ.get("BENCH_SIZES_TREES", "").split()
TREES_VERSION = 2  # raise when a selection changes, so that the trees are copied anew
RUN_LIMIT = 3600  # seconds for one packer on one tree
WINE_PE = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
           "/usr/lib/i386-linux-gnu/wine/i386-windows"]
MINGW_DLLS = ["/usr/lib/gcc/x86_64-w64-mingw32/*-win32/*.dll",
              "/usr/lib/gcc/i686-w64-mingw32/*-win32/*.dll",
              "/usr/x86_64-w64-mingw32/lib/*.dll", "/usr/i686-w64-mingw32/lib/*.dll"]


def wine_pe_files():
    """Every fifth PE file by name, each under an eighth of the budget, so that no single
    large DLL stands for the tree."""
    found = []
    for folder in WINE_PE:
        if os.path.isdir(folder):
            names = sorted(n for n in os.listdir(folder) if n.endswith((".dll", ".exe")))
            found += [os.path.join(folder, n) for n in names[::5]]
    return [p for p in found if os.path.getsize(p) < BUDGET / 8]


def mingw_files():
    return sorted(p for pattern in MINGW_DLLS for p in glob.glob(pattern))


def header_files():
    """Without the second of two names that differ in letter case only (Linux's netfilter
    headers have such pairs), which Windows cannot hold side by side."""
    found, seen = [], set()
    for folder, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.endswith(".h") and path.lower() not in seen:
                seen.add(path.lower())
                found.append(path)
    return found


PACKED_KINDS = (".gz", ".jpg", ".png", ".zip", ".jar", ".whl")


def packed_files():
    """Files of each compressed kind in name order, the kinds in turn, up to the budget;
    a content seen before is passed over (a solid archive would store it once)."""
    by_kind = {kind: [] for kind in PACKED_KINDS}
    for folder, dirs, files in os.walk("/usr"):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            kind = os.path.splitext(name)[1]
            if kind in by_kind and os.path.isfile(path) and 0 < os.path.getsize(path) < BUDGET / 8:
                by_kind[kind].append(path)
    found, seen, total = [], set(), 0
    for group in itertools.zip_longest(*by_kind.values()):
        for path in filter(None, group):
            with open(path, "rb") as f:
                digest = hashlib.sha1(f.read()).digest()
            if digest not in seen and total + os.path.getsize(path) <= BUDGET:
                seen.add(digest)
                found.append(path)
                total += os.path.getsize(path)
    return found


TREES = {"wine-pe": wine_pe_files, "mingw-dlls": mingw_files, "c-headers": header_files,
         "packed": packed_files}


def made_tree(name, make):
    """The tree in DATA_DIR/name, made by make(root) once per selection and budget."""
    root = os.path.join(DATA_DIR, name)
    stamp = root + ".stamp"
    wanted = "version %d/%d, budget %d\n" % (TREES_VERSION, wine_extract.CORPUS_VERSION, BUDGET)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    make(root)
    with open(stamp, "w") as f:
        f.write(wanted)
    return root


def copy_files(name, paths, root):
    """The files up to the budget, under their parent folder's name and their own (the
    headers under their path below /usr)."""
    total = 0
    for path in paths:
        size = os.path.getsize(path)
        if total + size > BUDGET:
            continue
        rel = os.path.relpath(path, "/usr") if name == "c-headers" else \
            os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        shutil.copyfile(path, os.path.join(root, rel))
        total += size


def tree_stats(root):
    count = total = 0
    for folder, _, files in os.walk(root):
        count += len(files)
        total += sum(os.path.getsize(os.path.join(folder, n)) for n in files)
    return count, total


def zip_part(path):
    """The bytes of the ZIP inside a self-extractor: from its first local header on."""
    with zipfile.ZipFile(path) as z:
        start = min(i.header_offset for i in z.infolist())
    return os.path.getsize(path) - start


def run(command, cwd):
    started = time.monotonic()
    result = subprocess.run(command, cwd=cwd, timeout=RUN_LIMIT, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit("sizes: %s failed:\n%s" % (" ".join(command), result.stderr))
    return time.monotonic() - started


def seven_part(path):
    """The bytes of the 7z archive inside a self-extractor: from its signature header on."""
    with open(path, "rb") as f:
        data = f.read()
    return len(data) - data.find(b"7z\xbc\xaf\x27\x1c")


def make_sfx(*options):
    return lambda tree, out: [MAKE_SFX, "-q", *options, "--stub", STUB, tree, out]


def in_tree(*command):
    """A packer run inside the tree, given the output and then '.', the tree."""
    return lambda tree, out: [*command, out, "."]


# Label, command (given the tree and the output), output name, size of the archive.
PACKERS = [
    ("make-sfx (deflate)", make_sfx(), "d.exe", zip_part),
    ("make-sfx --method lzma", make_sfx("--method", "lzma"), "l.exe", zip_part),
    ("zip -9", in_tree("zip", "-9", "-r", "-q", "-X"), "z.zip", os.path.getsize),
    ("7z -tzip -mm=LZMA -mx9", in_tree("7z", "a", "-tzip", "-mm=LZMA", "-mx9"), "7.zip", os.path.getsize),
    ("7z -t7z -mx9 (solid)", in_tree("7z", "a", "-t7z", "-mx9"), "7.7z", os.path.getsize),
    ("make-sfx --format 7z", make_sfx("--format", "7z"), "s.exe", seven_part),
]
SOLID_TARGET = 1.0  # --format 7z against 7z -t7z -mx9
REFERENCE = "7z -tzip -mm=LZMA -mx9"


def measure(name, root):
    count, total = tree_stats(root)
    print("\n%s: %d files, %.1f MB (%s)" % (name, count, total / 1e6, root), flush=True)
    print("  %-24s %14s %8s %11s %8s" % ("packer", "bytes", "ratio", "vs 7z zip", "seconds"))
    rows = []
    with tempfile.TemporaryDirectory(prefix="sizes-") as tmp:
        for label, command, out_name, size_of in PACKERS:
            out = os.path.join(tmp, out_name)
            seconds = run(command(root, out), root)
            rows.append((label, size_of(out), seconds))
            os.remove(out)
    reference = dict((label, size) for label, size, _ in rows)[REFERENCE]
    for label, size, seconds in rows:
        print("  %-24s %14s %8.3f %10.3fx %8.1f" % (label, "{:,}".format(size), size / total,
                                                  size / reference, seconds), flush=True)
    sizes = dict((label, size) for label, size, _ in rows)
    ratio = sizes["make-sfx --format 7z"] / sizes["7z -t7z -mx9 (solid)"]
    print("  target --format 7z: size <= %.1f x 7z -t7z -mx9: %.3f, %s" %
          (SOLID_TARGET, ratio, "met" if ratio <= SOLID_TARGET else "missed"))


def main():
    for tool in (MAKE_SFX, STUB):
        if not os.path.exists(tool):
            print("sizes: %s is missing; run make build first" % tool, file=sys.stderr)
            return 1
    trees = []
    for name, files in TREES.items():
        if not WANTED or name in WANTED:
            paths = files()
            if paths:
                trees.append((name, made_tree(name, lambda root: copy_files(name, paths, root))))
            else:
                print("sizes: no files for %s on this machine; left out" % name)
    for name, (make, _) in wine_extract.CORPORA.items():
        if not WANTED or name in WANTED:
            trees.append((name, made_tree(name, lambda root: make(root, BUDGET))))
    print("Archive sizes (bytes of the archive; ratio to the tree; against 7-Zip's ZIP with LZMA)")
    for name, root in trees:
        measure(name, root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
