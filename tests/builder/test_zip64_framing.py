"""Zip64 from the builder: written only where a value needs it (more than 65534 entries, an
entry of 4 GiB or more), kept from ZIP input that needs it, and read back by Info-ZIP
unzip, 7-Zip and Python's zipfile."""

import os
import struct
import subprocess
import unittest
import zipfile

from test_make_sfx import (SIG_CENTRAL, SIG_ZIP64_END, SIG_ZIP64_LOCATOR, BuilderTestCase,
                           run_make_sfx)
from sfxfile import SfxFile  # noqa: E402 (its path comes with test_make_sfx)

EXTRA_ZIP64 = 0x0001
MARK = 0xFFFFFFFF
BIG = 4_400_000_000  # past 4 GiB; a sparse file of zeros, read fast and packed small


def zip64_fields(data):
    """(local Zip64 fields, central Zip64 fields) of every entry, by scanning the records."""
    local, central = [], []
    at = 0
    while True:
        at = data.find(b"PK", at)
        if at < 0:
            return local, central
        sig = struct.unpack_from("<I", data, at)[0] if at + 4 <= len(data) else 0
        if sig == 0x04034B50 and at + 30 <= len(data):
            n, x = struct.unpack_from("<HH", data, at + 26)
            local.append(find_field(data, at + 30 + n, x))
        elif sig == SIG_CENTRAL and at + 46 <= len(data):
            n, x = struct.unpack_from("<HH", data, at + 28)
            central.append(find_field(data, at + 46 + n, x))
        at += 2


def find_field(data, at, length):
    end = at + length
    while at + 4 <= end:
        ident, size = struct.unpack_from("<HH", data, at)
        if ident == EXTRA_ZIP64:
            return data[at + 4:at + 4 + size]
        at += 4 + size
    return None


class Zip64Tests(BuilderTestCase):
    def assert_7z_accepts(self, output):
        # -tzip: 7-Zip would otherwise read the file as the program it also is.
        result = subprocess.run(["7z", "t", "-tzip", output], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Everything is Ok", result.stdout)

    def test_more_than_65534_entries_get_a_zip64_end_record_and_no_more(self):
        for count, zip64 in ((65534, False), (65535, True)):
            with self.subTest(entries=count):
                root = self.path(f"many-{count}")
                os.makedirs(root)
                for i in range(count):  # empty files: only the count matters
                    open(os.path.join(root, f"{i:05}"), "wb").close()
                output = self.build(root, name=f"many-{count}.exe")
                with open(output, "rb") as f:
                    data = f.read()
                tail = data[-200:]
                self.assertEqual(struct.pack("<I", SIG_ZIP64_END) in tail, zip64)
                self.assertEqual(struct.pack("<I", SIG_ZIP64_LOCATOR) in tail, zip64)
                local, central = zip64_fields(data)
                self.assertEqual(len(central), count)
                self.assertFalse(any(local) or any(central), "no entry needs a Zip64 field")
                self.assert_tools_accept(output)
                self.assert_7z_accepts(output)
                with zipfile.ZipFile(output) as z:
                    self.assertEqual(len(z.infolist()), count)

    def test_an_entry_past_4_gib_gets_zip64_fields_and_its_neighbours_none(self):
        root = self.path("big")
        os.makedirs(root)
        with open(os.path.join(root, "zeros.bin"), "wb") as f:
            f.truncate(BIG)
        with open(os.path.join(root, "small.txt"), "wb") as f:
            f.write(b"next to a big one\n")
        output = self.build(root)
        with open(output, "rb") as f:
            data = f.read()
        local, central = zip64_fields(data)  # small.txt first, then zeros.bin
        self.assertEqual(len(local), 2)
        self.assertIsNone(local[0], "small.txt needs no Zip64 field")
        self.assertIsNone(central[0])
        # Local: both sizes, as the format asks; central: only the uncompressed size.
        self.assertEqual(len(local[1]), 16)
        self.assertEqual(struct.unpack("<Q", local[1][:8])[0], BIG)
        self.assertEqual(central[1], struct.pack("<Q", BIG))
        self.assertNotIn(struct.pack("<I", SIG_ZIP64_END), data[-200:],
                         "a small archive needs no Zip64 end record")
        cfg = SfxFile(output).config
        self.assertEqual(cfg["total_uncompressed"] | cfg["total_uncompressed_high"] << 32,
                         BIG + len(b"next to a big one\n"), "the meter's total in both halves")
        with zipfile.ZipFile(output) as z:
            info = z.getinfo("zeros.bin")
            self.assertEqual(info.file_size, BIG)
            with z.open(info) as f:
                self.assertEqual(f.read(1 << 20), bytes(1 << 20))
        # Reading all 4.4 GB back is left to the end-to-end test under Wine, which checks
        # the unpacked file's size and CRC; here unzip and 7-Zip list it.
        listed = subprocess.run(["unzip", "-l", output], capture_output=True, text=True)
        self.assertIn(f"{BIG}  ", listed.stdout)
        listed = subprocess.run(["7z", "l", "-tzip", output], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        self.assertIn(f" {BIG} ", listed.stdout)

    def test_zip64_input_keeps_zip64_only_where_needed(self):
        # Python's zipfile with force_zip64 frames small entries in Zip64 fields: dropped.
        source = self.path("forced.zip")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("a.txt", "w", force_zip64=True) as f:
                f.write(b"small but framed\n" * 10)
            z.writestr("b.txt", b"plain")
        output = self.build(source)
        with open(output, "rb") as f:
            local, central = zip64_fields(f.read())
        self.assertFalse(any(local) or any(central))
        self.assert_tools_accept(output)
        self.assert_7z_accepts(output)

    def test_a_spanned_set_of_a_zip64_archive_is_refused(self):
        source = self.path("many.zip")
        with zipfile.ZipFile(source, "w") as z:  # Python frames more than 65535 in Zip64
            for i in range(65536):
                z.writestr(f"{i:05}", b"")
        result = run_make_sfx("--volume-size", "100m", self.stub, source, self.path("S.EXE"))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("Zip64", result.stderr)


if __name__ == "__main__":
    unittest.main()
