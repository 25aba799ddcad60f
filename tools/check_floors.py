#!/usr/bin/env python3
"""Lists the include arrows between the folders of src/ and fails on any that points up.

The floors, lowest first: platform, base, codecs, extract, ui, startup.
A file may include headers of its own floor and of the floors below it. A lower floor that
needs something from a higher one owns a small interface that the higher one implements.

Usage: check_floors.py [SRC_DIR]   (default: src/ of this tree)"""
import collections
import pathlib
import re
import sys

FLOORS = {"platform": 0, "base": 1, "codecs": 2, "extract": 3, "ui": 4, "startup": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def arrows(src):
    """{(from folder, to folder): [files]} for every include between two folders."""
    found = collections.defaultdict(list)
    for path in sorted(src.glob("*/*")):
        if path.suffix not in (".h", ".cpp") or path.parent.name not in FLOORS:
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target in FLOORS and target != path.parent.name:
                found[(path.parent.name, target)].append(path.name)
    return found


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    found = arrows(src)
    upward = 0
    for (source, target), files in sorted(found.items()):
        up = FLOORS[target] > FLOORS[source]
        upward += up
        print("%-8s -> %-8s %s%s" % (source, target, "UP   " if up else "down ", " ".join(sorted(set(files)))))
    print("%d arrows between folders, %d pointing up" % (len(found), upward))
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
