"""Zip64 in the real self-extractor under Wine: an entry past 4 GiB (zeros, a few MB packed)
unpacks with its size and CRC, and an archive of more than 65,535 entries is walked whole.
The big entry writes 4.4 GB under Wine: it gets a long time limit, and is removed at once."""

import os
import re
import subprocess
import unittest
import zipfile
import zlib

import winetest as wt
from sfxfile import SfxFile

BIG = 4_400_000_000
MANY = 65_600
LONG_RUN = 1800          # seconds: 4.4 GB written under Wine on a shared machine
LONG_RUN_MS = LONG_RUN * 1000
CHUNK = 1 << 24

work = None


wt.session_with_work_folder(globals())


def build(folder, name):
    """A self-extractor of `folder` (or a ZIP file), by the builder (its big inputs take longer than the
    harness's make_sfx allows)."""
    out = os.path.join(work.name, name)
    done = subprocess.run([wt.MAKE_SFX, "-q", wt.STUB, folder, out], capture_output=True,
                          text=True, timeout=LONG_RUN)
    if done.returncode != 0:
        raise AssertionError("make-sfx failed: " + done.stderr)
    return out


def crc_and_size(path):
    crc, size = 0, 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
    return crc, size


def zeros_crc(size):
    crc, zeros = 0, bytes(CHUNK)
    while size:
        step = min(size, CHUNK)
        crc = zlib.crc32(zeros[:step], crc)
        size -= step
    return crc


class Zip64Run(unittest.TestCase):
    def run_long(self, sfx):
        """Runs `sfx` unattended into out\\ with a long limit; it must end by itself with
        no box. Answers the run folder (removed by the caller's context)."""
        folder_context = wt.run_folder()
        folder = folder_context.__enter__()
        self.addCleanup(folder_context.__exit__, None, None, None)
        out = os.path.join(folder, "out")
        events, code = wt.run_stub(sfx, "/AUTO " + wt.windows_path(out),
                                   ["timeout %d" % LONG_RUN_MS, wt.EXIT], folder=folder,
                                   name="setup.exe", timeout=LONG_RUN)
        self.assertEqual(code, 0)
        self.assertEqual([b["text"] for b in wt.boxes(events)], [])
        return out

    def test_an_entry_past_4_gib_unpacks_with_its_size_and_crc(self):
        source = os.path.join(work.name, "big")
        os.makedirs(source)
        with open(os.path.join(source, "zeros.bin"), "wb") as f:
            f.truncate(BIG)  # sparse: read fast by the builder, written whole by the stub
        sfx = build(source, "big.exe")
        self.assertLess(os.path.getsize(sfx), 8 << 20, "zeros pack to a few MB")
        out = self.run_long(sfx)
        unpacked = os.path.join(out, "zeros.bin")
        self.addCleanup(lambda: os.path.exists(unpacked) and os.remove(unpacked))
        self.assertEqual(crc_and_size(unpacked), (zeros_crc(BIG), BIG))

    def test_an_archive_of_more_than_65535_entries_unpacks_whole(self):
        # Every file or folder made costs Wine server calls, so the bulk of the entries are
        # one folder entry again and again (the stub finds it made already), between files
        # that show the walk went through all of them and on to the Zip64 end record. The
        # builder refuses a name twice: it gets names of one length, made one afterwards.
        source = os.path.join(work.name, "many.zip")
        with zipfile.ZipFile(source, "w") as z:
            z.writestr("first.txt", b"first\n")  # Python frames more than 65535 in Zip64
            for i in range(MANY - 2):
                z.writestr(zipfile.ZipInfo("d/%05d/" % i), b"")
            z.writestr("d/last.txt", b"last\n")
        with open(source, "rb") as f:
            self.assertIn(b"PK\6\6", f.read()[-200:])
        path = build(source, "many.exe")
        sfx = SfxFile(path)
        sfx.data[:] = re.sub(rb"d/\d{5}/", b"d/ddddd/", bytes(sfx.data))
        sfx.recompute_pe_checksum()
        sfx.write(path)
        out = self.run_long(path)
        self.assertEqual(sorted(os.listdir(out)), ["d", "first.txt"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "d"))), ["ddddd", "last.txt"])
        with open(os.path.join(out, "d", "last.txt"), "rb") as f:
            self.assertEqual(f.read(), b"last\n")


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
