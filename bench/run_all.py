#!/usr/bin/env python3
"""Runs every benchmark program in build/bench (bench-*) one after another, then the
archive sizes (sizes.py) and the extraction under Wine (wine_extract.py), and prints
what each reports. Exits non-zero if any of them fails.

Usage: run_all.py [BENCH_DIR]   (default: build/bench of this tree)"""
import pathlib
import subprocess
import sys

BENCH_DIR = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench"


def main() -> int:
    bench_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else BENCH_DIR
    programs = sorted(p for p in bench_dir.glob("bench-*") if p.is_file() and p.stat().st_mode & 0o111)
    if not programs:
        print(f"no benchmark programs in {bench_dir}", file=sys.stderr)
        return 1
    failed = 0
    for program in programs:
        print(f"==== {program.name}", flush=True)
        failed |= subprocess.run([str(program)], check=False).returncode != 0
    # The 32-bit stub's codecs, built for i686 (under qemu-i386 where no 32-bit code runs).
    print("==== codecs32.py", flush=True)
    script = pathlib.Path(__file__).resolve().parent / "codecs32.py"
    failed |= subprocess.run([sys.executable, str(script)], check=False).returncode != 0
    # The builder against zip -9 and 7-Zip, and a payload of several GB; then the archive
    # sizes of both methods beside zip -9 and 7-Zip's (bench/sizes.py).
    for name in ("builder.py", "sizes.py"):
        print(f"==== {name}", flush=True)
        script = pathlib.Path(__file__).resolve().parent / name
        failed |= subprocess.run([sys.executable, str(script)], check=False).returncode != 0
    failed |= subprocess.run([sys.executable, str(script)], check=False).returncode != 0
    # The stub itself under Wine against its peers and the floor (needs the Win32 builds).
    print("==== wine_extract.py", flush=True)
    script = pathlib.Path(__file__).resolve().parent / "wine_extract.py"
    failed |= subprocess.run([sys.executable, str(script)], check=False).returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
