"""make-sfx --split: the self-extractor and numbered volume files beside it (setup.exe,
setup.001, setup.002, ...). The volumes alone are a ZIP split set, the self-extractor holds
the stub and its texts only, so it can be signed after the build. Read back by independent
tools: 7-Zip tests the set as a split archive, and Info-ZIP zip joins it into one archive
that unzip, 7-Zip and Python's zipfile test and read. Both take a split set under the names
.z01, .z02, ..., .zip (the last), so the volumes are copied under those names first. Also
checked: the lengths the stub relies on (no volume over SIZE; the shortest volume but the
last and the last one's length in the configuration record)."""

import glob
import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile

from test_make_sfx import BuilderTestCase, raw_zip, read_tree, run_make_sfx, write_tree
from sfxfile import CF_SPANNED, CF_SPLIT, CF_VOLUMES_EXE, SfxFile

SECURITY_DIRECTORY = 4

SIG_ZIP64_END, SIG_ZIP64_LOCATOR = 0x06064B50, 0x07064B50


class SplitTests(BuilderTestCase):
    def build_split(self, source, size, name="setup.exe"):
        """Builds with --split SIZE; answers the program and its volumes. The program holds
        the stub and the text block alone."""
        output = self.path(name)
        result = run_make_sfx("--split", size, self.stub, source, output)
        self.assertEqual(result.returncode, 0, f"make-sfx failed: {result.stderr}")
        stem = os.path.splitext(output)[0]
        volumes = sorted(glob.glob(glob.escape(stem) + ".[0-9][0-9][0-9]"))
        self.assertEqual(volumes, [f"{stem}.{n:03}" for n in range(1, len(volumes) + 1)],
                         "volumes numbered from 001 on without a gap")
        sfx = SfxFile(output)
        self.assertEqual(sfx.get_field("archive_start"), len(sfx.data),
                         "the program ends with its text block")
        self.assertNotIn(b"PK\3\4", sfx.data[sfx.get_field("text_block_offset"):])
        return output, volumes

    def info_zip_names(self, files):
        """The set copied as x.z01, x.z02, ..., x.zip; answers x.zip."""
        folder = self.path("as-info-zip")
        os.makedirs(folder)
        for n, path in enumerate(files[:-1], 1):
            shutil.copy(path, os.path.join(folder, f"x.z{n:02}"))
        last = os.path.join(folder, "x.zip")
        shutil.copy(files[-1], last)
        return last

    def assert_7z_accepts(self, path):
        result = subprocess.run(["7z", "t", "-tzip", path], capture_output=True, text=True,
                                errors="replace", stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, f"7z t failed:\n{result.stdout}{result.stderr}")
        self.assertIn("Everything is Ok", result.stdout)

    def assert_readers_accept(self, files, expected=None, count=None):
        """7-Zip tests the set; zip -s 0 joins it, and unzip, 7-Zip and zipfile read the
        result. `expected` is the tree ({name: bytes}), else `count` the number of entries."""
        last = self.info_zip_names(files)
        self.assert_7z_accepts(last)
        joined = self.path("joined.zip")
        result = subprocess.run(["zip", "-s", "0", last, "--out", joined], capture_output=True,
                                text=True, errors="replace")
        self.assertEqual(result.returncode, 0, f"zip -s 0 failed:\n{result.stdout}{result.stderr}")
        result = subprocess.run(["unzip", "-t", joined], capture_output=True, text=True,
                                errors="replace")
        self.assertEqual(result.returncode, 0, f"unzip -t failed:\n{result.stdout}{result.stderr}")
        self.assert_7z_accepts(joined)
        with zipfile.ZipFile(joined) as z:
            self.assertIsNone(z.testzip())
            if count is not None:
                self.assertEqual(len(z.infolist()), count)
        if expected is not None:
            self.assertEqual(self.unzip_to(joined, self.path("unpacked")), expected)

    def test_a_payload_past_the_split_size_goes_into_volumes_beside_the_program(self):
        source = self.path("tree")
        rng = random.Random(20)
        files = {f"data/part{i}.bin": rng.randbytes(150_000 + i * 999) for i in range(4)}
        files["notes.txt"] = b"several volumes\n" * 100
        write_tree(source, files)
        size = 200 * 1024
        program, paths = self.build_split(source, "200k")
        self.assertGreaterEqual(len(paths), 3, "about 600 KB in volumes of 200 KiB")
        lengths = [os.path.getsize(p) for p in paths]
        self.assertLessEqual(max(lengths), size, "no volume over the size")
        self.assertGreater(min(lengths[:-1]), size - 100,
                           "a volume ends short only by a record that did not fit")
        cfg = SfxFile(program).config
        self.assertEqual(cfg["flags"] & (CF_SPLIT | CF_SPANNED | CF_VOLUMES_EXE),
                         CF_SPLIT | CF_SPANNED, "no volume is named .exe or inside the program")
        self.assertEqual((cfg["split_volume_size"], cfg["split_least_size"],
                          cfg["split_last_size"], cfg["split_last_volume"]),
                         (size, min(lengths[:-1]), lengths[-1], len(paths)))
        with open(paths[-1], "rb") as f:
            last = f.read()
        end = cfg["eocd_offset"]
        self.assertEqual(last[end:end + 4], b"PK\5\6", "the end record's place in the last volume")
        self.assertEqual(cfg["total_uncompressed"], sum(len(d) for d in files.values()))
        expected = read_tree(source)
        self.assert_readers_accept(paths, expected=expected)

    def test_a_payload_that_fits_makes_one_volume(self):
        source = self.sample_folder()
        program, paths = self.build_split(source, "1m", name="small")
        self.assertEqual(paths, [self.path("small.001")])
        cfg = SfxFile(program).config
        self.assertEqual((cfg["split_last_size"], cfg["split_last_volume"]),
                         (os.path.getsize(paths[0]), 1))
        self.assert_readers_accept(paths, expected=read_tree(source))

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode or openssl missing")
    def test_the_program_signed_after_the_build_verifies_and_keeps_its_checks(self):
        program, paths = self.build_split(self.sample_folder(), "2k")
        self.assertGreater(len(paths), 1)
        volumes = [open(p, "rb").read() for p in paths]
        signed, cert = self.sign(program)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        before, after = SfxFile(program), SfxFile(signed)
        self.assertNotEqual(after.data_directory(SECURITY_DIRECTORY), (0, 0), "the file is signed")
        # What the stub checks in the program: the header CRC over the stub part, the text
        # block and the entry point; the certificate lies behind what they cover.
        self.assertEqual(after.config, before.config)
        self.assertEqual(after.compute_crc(), after.get_field("header_crc"))
        self.assertEqual(after.entry_point, after.get_field("expected_entry_point"))
        start = before.get_field("text_block_offset")
        self.assertEqual(after.data[start:len(before.data)], before.data[start:])
        self.assertEqual([open(p, "rb").read() for p in paths], volumes, "volumes untouched")

    def test_zip64_end_records_go_on_the_last_volume_with_the_set_s_disk_numbers(self):
        source = self.path("many.zip")
        with zipfile.ZipFile(source, "w") as z:  # Python frames more than 65535 in Zip64
            for i in range(65536):
                z.writestr(f"{i:05}", b"")
        _, paths = self.build_split(source, "1m")
        self.assertGreaterEqual(len(paths), 3)
        with open(paths[-1], "rb") as f:
            last = f.read()
        at = last.rfind(struct.pack("<I", SIG_ZIP64_LOCATOR))
        disk, offset, disks = struct.unpack_from("<IQI", last, at + 4)
        self.assertEqual((disk, disks), (len(paths) - 1, len(paths)))
        self.assertEqual(struct.unpack_from("<I", last, offset)[0], SIG_ZIP64_END)
        this_disk, = struct.unpack_from("<I", last, offset + 16)
        self.assertEqual(this_disk, len(paths) - 1)
        self.assert_readers_accept(paths, count=65536)

    def test_split_sizes_that_cannot_work_are_refused(self):
        source = self.sample_folder()
        cases = [
            ("4g", 2, "below 4 GiB"),
            ("0", 2, "--split takes a size"),
            ("12x", 2, "--split takes a size"),
            ("-1", 2, "--split takes a size"),
            ("3", 1, "the split size leaves no room"),
            ("60", 1, "more than a volume of this split size holds"),
        ]
        for size, code, fragment in cases:
            with self.subTest(size=size):
                output = self.path("refused.exe")
                result = run_make_sfx("--split", size, self.stub, source, output)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertIn(fragment, result.stderr)
                self.assertFalse(os.path.exists(output))
        result = run_make_sfx("--split", "1m", "--volume-size", "1m", self.stub, source,
                              self.path("both.exe"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("give one", result.stderr)

    def test_an_entry_shorter_than_its_encryption_header_is_refused_only_where_volumes_cut_it(self):
        # Volumes are cut by the encryption header's size; one file keeps the entry as it
        # came, for the self-extractor to refuse as a broken header.
        archive = self.path("short.zip")
        with open(archive, "wb") as f:
            f.write(raw_zip([{"name": "before.txt", "data": b"written first\n"},
                             {"name": "short.bin", "data": b"12345", "flags": 1}]))
        for options, code in ((("--split", "1m"), 1), ((), 0)):
            with self.subTest(options=options):
                output = self.path("short%d.exe" % len(options))
                result = run_make_sfx(*options, self.stub, archive, output)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual("shorter than the encryption header" in result.stderr, code == 1)
                self.assertEqual(os.path.exists(output), code == 0)

    def test_a_folder_input_leaves_its_own_volumes_out(self):
        source = self.path("tree")
        write_tree(source, {"big.bin": random.Random(5).randbytes(300_000)})
        output = os.path.join(source, "setup.exe")
        for _ in range(2):  # the second build finds the first one's files in the folder
            result = run_make_sfx("--split", "100k", self.stub, source, output)
            self.assertEqual(result.returncode, 0, result.stderr)
        volumes = sorted(glob.glob(os.path.join(source, "setup.[0-9][0-9][0-9]")))
        last = self.info_zip_names(volumes)
        listing = subprocess.run(["7z", "l", "-tzip", last], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL)
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)
        self.assertIn(" big.bin", listing.stdout)
        self.assertNotIn("setup.", listing.stdout)


if __name__ == "__main__":
    unittest.main()
