"""Decoding and writing side by side, seen from outside: a tree of many small files and one
of large files unpacked and compared byte for byte with their times; an abort during a run
that leaves only whole files; and /test, which checks a good and a damaged self-extractor
without writing anything."""

import hashlib
import os
import tempfile
import unittest

import winetest as wt
from sfxfile import SfxFile

UNZIP, CLOSE, FOLDER = 1, 2, 106
WM_LBUTTONDOWN, MK_LBUTTON = 0x201, 1
ABORT_QUESTION = "Abort unzip operation?"
STAMP = 1600000000  # a file time in the trees (an even second: DOS times keep those)

work = None
trees = {}


def noise(size, seed):
    out = bytearray()
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, len(out))).digest()
    return bytes(out[:size])


def text(size, seed):
    line = b"line %d of a text that packs well, seed %d\r\n"
    out = bytearray()
    n = 0
    while len(out) < size:
        out += line % (n, seed)
        n += 1
    return bytes(out[:size])


def small_tree():
    """800 files of a few hundred bytes to a few KB in 20 folders, and empty ones."""
    files = {}
    for i in range(800):
        data = text(200 + 53 * (i % 90), i) if i % 3 else noise(100 + 31 * (i % 70), i)
        files["d%02d/f%03d.%s" % (i % 20, i, "txt" if i % 3 else "bin")] = data
    files["empty.txt"] = b""
    return files


def big_tree():
    """Files of several MB: text (deflated in many blocks) and noise (stored)."""
    return {"big/text-%d.txt" % i: text(3_000_000 + i * 700_001, i) for i in range(3)} | \
        {"big/noise-%d.bin" % i: noise(2_000_000 + i * 300_007, i) for i in range(2)}


def setUpModule():
    global work
    wt.start()
    work = tempfile.TemporaryDirectory()
    for name, files in (("small", small_tree()), ("big", big_tree())):
        source = os.path.join(work.name, name)
        wt.write_tree(source, files)
        for path in files:
            os.utime(os.path.join(source, path), (STAMP, STAMP))
        trees[name] = (files, wt.make_sfx(source, os.path.join(work.name, name + ".exe")))


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def unpacked(out):
    """Every file below `out`: relative path (forward slashes) -> (bytes, mtime)."""
    found = {}
    for folder, _, names in os.walk(out):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, out).replace(os.sep, "/")] = (
                    f.read(), int(os.stat(path).st_mtime))
    return found


def damaged(sfx_path):
    """The self-extractor with one byte of a file's data flipped: its CRC no longer holds."""
    sfx = SfxFile(sfx_path)
    sfx.flip_byte(bytes(sfx.data).find(noise(64, 0)) + 1000, 0x01)  # stored: its bytes as they are
    path = sfx_path[:-4] + "-damaged.exe"
    sfx.write(path)
    return path


class Unpacking(unittest.TestCase):
    def test_trees_come_out_whole_with_their_times(self):
        for name in ("small", "big"):
            with self.subTest(name), wt.run_folder() as folder:
                files, sfx = trees[name]
                out = os.path.join(folder, "out")
                events, code = wt.run_stub(sfx, "/silent " + wt.windows_path(out), [wt.EXIT],
                                           folder=folder)
                self.assertEqual(code, 0)
                got = unpacked(out)
                self.assertEqual(sorted(got), sorted(files))
                for path, data in files.items():
                    self.assertEqual(got[path][0], data, path)
                    # DOS times are local and in two-second steps; the prefix keeps UTC.
                    self.assertLessEqual(abs(got[path][1] - STAMP), 2, path)

    def test_abort_leaves_only_whole_files(self):
        files, sfx = trees["big"]
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.post(FOLDER, WM_LBUTTONDOWN, MK_LBUTTON, 0x00050005),
                wt.press(wt.IDYES, ABORT_QUESTION), wt.EXIT], folder=folder)
            self.assertEqual(code, 80)
            got = unpacked(out) if os.path.isdir(out) else {}
            self.assertLess(len(got), len(files), "the abort came before the end")
            for path, (data, _) in got.items():
                self.assertEqual(data, files[path], path + " is cut short")


class TestSwitch(unittest.TestCase):
    def run_test(self, sfx):
        with wt.run_folder() as folder:
            log = os.path.join(folder, "test.log")
            events, code = wt.run_stub(sfx, "/silent /test /log:" + wt.windows_path(log),
                                       [wt.EXIT], folder=folder)
            with open(log, "rb") as f:
                lines = [line[20:] for line in f.read().decode("latin-1").split("\r\n") if line]
            left = sorted(set(os.listdir(folder)) - {"test.log", os.path.basename(sfx),
                                                     "driver-script.txt"})
            return code, lines[1:], left

    def test_good_and_damaged(self):
        files, sfx = trees["big"]
        cases = [
            ("good", sfx, 0, ["silent test run", "5 file(s) tested: no errors", "end: exit code 0"]),
            ("damaged", damaged(sfx), 2, ["silent test run",
                                          "ZIP damaged: file big/noise-0.bin: Bad CRC",
                                          "end: exit code 2"]),
        ]
        for name, path, exit_code, lines in cases:
            with self.subTest(name):
                code, got, left = self.run_test(path)
                self.assertEqual(code, exit_code)
                self.assertEqual([line[:len(want)] for line, want in zip(got, lines)], lines)
                self.assertEqual(len(got), len(lines), got)
                self.assertEqual(left, [], "a test run writes nothing")

    def test_dialog_shows_the_tested_count(self):
        files, sfx = trees["small"]
        events, code = wt.run_stub(sfx, "/test", [
            wt.DIALOG, wt.click(UNZIP),
            wt.press(wt.IDOK, "%d file(s) tested: no errors" % len(files)), wt.click(CLOSE),
            wt.EXIT])
        self.assertEqual(code, 0)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
