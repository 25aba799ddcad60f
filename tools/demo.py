#!/usr/bin/env python3
"""make demo: pack examples/ into a self-extractor, run it under Wine unattended into
build/demo-out/, and check the unpacked tree against the originals. The 32-bit stub is used
where this machine runs 32-bit programs, the 64-bit one otherwise (SFX_WINE_STUBS=win64
chooses it anyway)."""
import filecmp
import os
import shutil
import sys
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wine"))
import winetest  # noqa: E402

EXAMPLES = os.path.join(SOURCE_DIR, "examples")
BUILD = os.path.join(SOURCE_DIR, "build")
SFX = os.path.join(BUILD, "demo.exe")
OUT = os.path.join(BUILD, "demo-out")
DOS_TIME_STEP = 2  # seconds: DOS times have two-second resolution


def compare_trees(expected, actual):
    """Problems found between the two trees (missing, extra, different, wrong time)."""
    problems = []
    for folder, _, files in os.walk(expected):
        rel = os.path.relpath(folder, expected)
        for name in files:
            want = os.path.join(folder, name)
            got = os.path.join(actual, rel, name)
            shown = os.path.normpath(os.path.join(rel, name))
            if not os.path.exists(got):
                problems.append("missing " + shown)
            elif not filecmp.cmp(want, got, shallow=False):
                problems.append("different " + shown)
            elif abs(os.path.getmtime(want) - os.path.getmtime(got)) > DOS_TIME_STEP:
                problems.append("time differs on " + shown)
    expected_count = sum(len(f) for _, _, f in os.walk(expected))
    actual_count = sum(len(f) for _, _, f in os.walk(actual))
    if actual_count != expected_count:
        problems.append("%d files unpacked, %d expected" % (actual_count, expected_count))
    return problems


def main():
    os.makedirs(BUILD, exist_ok=True)
    shutil.rmtree(OUT, ignore_errors=True)
    winetest.start()
    try:
        print("demo: using the %s stub %s" % (winetest.KIND.name,
                                             os.path.relpath(winetest.STUB, SOURCE_DIR)))
        winetest.make_sfx(EXAMPLES, SFX, "--info", "Vellox Self-Extractor demo")
        print("demo: made %s (%d bytes) from %s" % (os.path.relpath(SFX, SOURCE_DIR),
                                                   os.path.getsize(SFX),
                                                   os.path.relpath(EXAMPLES, SOURCE_DIR)))
        began = time.monotonic()
        _, code = winetest.run_stub(SFX, "/auto " + winetest.windows_path(OUT),
                                    [winetest.EXIT])
        elapsed = time.monotonic() - began
    finally:
        winetest.stop()
    print("demo: ran demo.exe /auto %s under Wine: exit code %s, %.1f s"
          % (winetest.windows_path(OUT), code, elapsed))
    problems = compare_trees(EXAMPLES, OUT)
    if code != 0:
        problems.append("exit code %s" % code)
    for p in problems:
        print("demo: PROBLEM: " + p)
    if problems:
        return 1
    files = sum(len(f) for _, _, f in os.walk(OUT))
    print("demo: %d files in %s match the originals (contents and modification times)"
          % (files, os.path.relpath(OUT, SOURCE_DIR)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
