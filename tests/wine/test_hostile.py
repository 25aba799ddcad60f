"""Damaged and hostile archives in the real self-extractor under Wine: a folder entry whose
name starts with a separator, an encrypted entry too short for its encryption header, and
entries named like Windows devices or streams. Each runs unattended and must end by itself, with the
exact box where the run stops and nothing written outside the destination folder."""

import os
import unittest

import winetest as wt
import sfxfile
from crafted import BAD_HEADER, UNSAFE, UnattendedRuns, sneaked_sfx
from sfxfile import SfxFile

FLAG_ENCRYPTED = 0x1

work = None


wt.session_with_work_folder(globals())


def build(entries, name, sneak=()):
    """A self-extractor of `entries`, with the names in `sneak` past the builder's checks
    (see sneaked_sfx), not marked password-protected even when an entry is encrypted (the
    builder marks such archives; the mark would bring the password prompt before the walk
    that these tests are about)."""
    sfx = sneaked_sfx(work.name, [(entry.encode("latin-1"), data, flags) for entry, data, flags in entries],
                      name, [entry.encode("latin-1") for entry in sneak])
    unmarked = SfxFile(sfx)
    unmarked.set_field("flags", unmarked.get_field("flags") & ~sfxfile.CF_PASSWORD)
    unmarked.recompute_crc()
    unmarked.recompute_pe_checksum()
    unmarked.write(sfx)
    return sfx


class HostileArchive(UnattendedRuns, unittest.TestCase):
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

    def test_device_and_stream_names_are_refused_before_anything_is_written(self):
        # A colon after a device (NUL:) would feed the device; one after a file name names a
        # stream of that file (file.txt::$DATA is the file itself, written twice).
        for device in ("aux.txt", "sub/COM1", "NUL:", "COM1:evil", "sub/aux:x.txt",
                       "file.txt::$DATA", "CONOUT$", "COM\xb9"):
            with self.subTest(device):
                sfx = build([("before.txt", b"written first\n", 0),
                             (device, b"meant for a device\n", 0)], "device", sneak=[device])
                unpacked, contents = self.run_unattended(sfx, UNSAFE % device)
                self.assertEqual(unpacked, ["before.txt"], "not even the folder sub\\")
                self.assertEqual(contents, {"before.txt": b"written first\n"})


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
