"""LZMA entries (ZIP method 14) in the real self-extractor under Wine: archives that 7z and
Python's zipfile pack with LZMA unpack unattended, file for file; one that 7z also encrypts
with AES-256 unpacks silently with /password:; and one whose LZMA data was changed ends
with the damaged-archive text and code 3, the file removed. The builder does not take LZMA
entries yet, so crafted.lzma_sfx puts them through it as stored ones."""

import os
import subprocess
import tempfile
import unittest
import zipfile

import crafted
import winetest as wt

PASSWORD = "lzma sesame"
FILES = {"readme.txt": b"Packed with LZMA.\r\n" * 3000,
         "data/noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(70000)),
         "data/table.bin": bytes(i * 7 >> (i % 5) & 0xFF for i in range(200000)),
         "empty.txt": b""}
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was "
           "created.   If you downloaded this file, try downloading again.")

work = None
sfx = {}


def seven_zip(source, archive, *options):
    subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", *options, archive, "."], cwd=source,
                   check=True, capture_output=True, timeout=120)
    return archive


def python_zip(source, archive):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_LZMA) as z:
        for name in sorted(FILES):
            z.write(os.path.join(source, name), name)
    return archive


def setUpModule():
    wt.start()
    global work
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)
    w = work.name
    sfx["7z"] = crafted.lzma_sfx(seven_zip(source, os.path.join(w, "seven.zip")),
                                 os.path.join(w, "seven.exe"))
    sfx["zipfile"] = crafted.lzma_sfx(python_zip(source, os.path.join(w, "python.zip")),
                                      os.path.join(w, "python.exe"))
    sfx["aes"] = crafted.lzma_sfx(seven_zip(source, os.path.join(w, "aes.zip"), "-mem=AES256",
                                            "-p" + PASSWORD),
                                  os.path.join(w, "aes.exe"), "--password")
    # A byte in the middle of readme.txt's LZMA data (its header and properties stay).
    with open(sfx["zipfile"], "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"readme.txt") + len(b"readme.txt") + 9 + 100
    data[at] ^= 0x20
    sfx["changed"] = os.path.join(w, "changed.exe")
    with open(sfx["changed"], "wb") as f:
        f.write(data)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


class LzmaSelfExtractor(unittest.TestCase, crafted.UnattendedRuns):
    def test_unattended_runs_unpack_what_7z_and_zipfile_packed(self):
        for what in ("7z", "zipfile"):
            with self.subTest(what):
                unpacked, data = self.run_unattended(sfx[what], None)
                self.assertEqual(data, FILES)

    def test_silent_run_with_password_unpacks_lzma_inside_aes(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx["aes"], "/silent /password:\"%s\" %s" % (
                PASSWORD, wt.windows_path(out)), [wt.EXIT], folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(crafted.contents(out), FILES)

    def test_changed_lzma_data_is_a_damaged_archive_and_leaves_no_file(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx["changed"], "/AUTO " + wt.windows_path(out),
                                       [wt.press(wt.IDOK, DAMAGED), wt.EXIT], folder=folder)
            self.assertEqual(code, 3, "the damaged-archive text's code")
            self.assertFalse(os.path.exists(os.path.join(out, "readme.txt")),
                             "the damaged file is removed")
        self.assertEqual([b["text"] for b in wt.boxes(events)], [DAMAGED])


wt.for_each_stub(globals())
