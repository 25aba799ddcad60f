"""Damaged and hostile archives in the real self-extractor under Wine: a folder entry whose
name starts with a separator, an encrypted entry too short for its encryption header, and
entries named like Windows devices. Each runs unattended and must end by itself, with the
exact box where the run stops and nothing written outside the destination folder.

The archives are written field by field here, since the standard library's zipfile would
not keep such names and sizes as given."""

import os
import struct
import tempfile
import unittest
import zlib

import winetest as wt
import sfxfile
from sfxfile import SfxFile

CAPTION = "Vellox Self-Extractor"
BAD_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."
UNSAFE = "Unsafe file name in archive: %s - unzip operation cancelled."
DOS_TIME, DOS_DATE = 0x6000, 0x5021  # 2020-01-01 12:00:00
FLAG_ENCRYPTED = 0x1
RUN_FILES = ["driver-script.txt", "setup.exe"]  # what a run puts in its folder itself

work = None


def setUpModule():
    global work
    wt.start()
    work = tempfile.TemporaryDirectory()


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def zip_bytes(entries):
    """A stored ZIP archive of `entries` (name, data, flags), sizes taken from the data."""
    body, central = b"", b""
    for name, data, flags in entries:
        raw_name = name.encode("latin-1")
        crc = zlib.crc32(data)
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", 20, 20, flags, 0, DOS_TIME,
                               DOS_DATE, crc, len(data), len(data), len(raw_name), 0, 0, 0,
                               0, 0, len(body)) + raw_name
        body += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", 20, flags, 0, DOS_TIME, DOS_DATE, crc,
                            len(data), len(data), len(raw_name), 0) + raw_name + data
    end = struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    return body + central + end


def build(entries, name):
    """A self-extractor of `entries`, not marked password-protected even when an entry is
    encrypted (the builder marks such archives; the mark would bring the password prompt
    before the walk that these tests are about)."""
    zip_path = os.path.join(work.name, name + ".zip")
    with open(zip_path, "wb") as f:
        f.write(zip_bytes(entries))
    sfx = wt.make_sfx(zip_path, os.path.join(work.name, name + ".exe"))
    unmarked = SfxFile(sfx)
    unmarked.set_field("flags", unmarked.get_field("flags") & ~sfxfile.CF_PASSWORD)
    unmarked.recompute_crc()
    unmarked.recompute_pe_checksum()
    unmarked.write(sfx)
    return sfx


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every file and folder below `root`, as relative paths ("a/b.txt", "a/")."""
    found = []
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        found += [prefix + s + "/" for s in subfolders] + [prefix + f for f in files]
    return sorted(found)


class HostileArchive(unittest.TestCase):
    def run_unattended(self, sfx, box_text):
        """Runs `sfx` with /AUTO into a fresh folder's out\\. With a box_text, the run must
        stop with that one error box and end once it is answered; without, it must end
        with no box at all. Answers (the out folder, the run folder's own entries)."""
        drive_c = os.path.join(wt.PREFIX, "drive_c")
        before = sorted(os.listdir(drive_c))
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            steps = ([wt.press(wt.IDOK, box_text)] if box_text else []) + [wt.EXIT]
            events, code = wt.run_stub(sfx, "/AUTO " + wt.windows_path(out), steps,
                                       folder=folder, name="setup.exe")
            self.assertEqual(code, 0, "the run ends by itself")
            shown = [(b["caption"], b["text"], b["icon"], b["buttons"]) for b in wt.boxes(events)]
            self.assertEqual(shown, [(CAPTION, box_text, "error", [wt.IDOK])] if box_text else [])
            self.assertEqual(sorted(os.listdir(folder)), sorted(RUN_FILES + ["out"]),
                             "nothing beside the destination folder")
            unpacked = tree(out)
            contents = {name: read(os.path.join(out, name))
                        for name in unpacked if not name.endswith("/")}
        self.assertEqual(sorted(os.listdir(drive_c)), before, "nothing new on drive C:")
        return unpacked, contents

    def test_folder_entry_with_a_leading_separator(self):
        sfx = build([("/docs/", b"", 0), ("docs/readme.txt", b"read me\r\n", 0)], "leading")
        unpacked, contents = self.run_unattended(sfx, None)
        self.assertEqual(unpacked, ["docs/", "docs/readme.txt"])
        self.assertEqual(contents, {"docs/readme.txt": b"read me\r\n"})

    def test_encrypted_entry_shorter_than_its_encryption_header(self):
        sfx = build([("before.txt", b"written first\n", 0),
                     ("short.bin", b"12345", FLAG_ENCRYPTED),
                     ("after.txt", b"never reached\n", 0)], "short")
        unpacked, contents = self.run_unattended(sfx, BAD_HEADER)
        self.assertEqual(unpacked, ["before.txt"], "nothing of the short entry or after it")
        self.assertEqual(contents, {"before.txt": b"written first\n"})

    def test_device_names_are_refused_before_anything_is_written(self):
        for device in ("aux.txt", "sub/COM1"):
            with self.subTest(device):
                sfx = build([("before.txt", b"written first\n", 0),
                             (device, b"meant for a device\n", 0)], "device")
                unpacked, contents = self.run_unattended(sfx, UNSAFE % device)
                self.assertEqual(unpacked, ["before.txt"], "not even the folder sub\\")
                self.assertEqual(contents, {"before.txt": b"written first\n"})


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
