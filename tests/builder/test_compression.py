"""--method and --level: a folder packed with LZMA (ZIP method 14) is read back by 7-Zip
and Python's zipfile, with and without encryption, and a large LZMA file is the same bytes
for any --jobs; deflate (libdeflate) is --method deflate --level 9 by default and every
level inflates back to the files; ZIP input with LZMA entries from 7-Zip and Python is
accepted; wrong values are refused as wrong calls, with the range of the method."""

import os
import random
import struct
import subprocess
import unittest
import zipfile
import zlib

from test_make_sfx import (MAKE_SFX, BuilderTestCase, entry_data, local_header, read_tree,
                           run_make_sfx, seven_zip, write_tree)

METHOD_STORED, METHOD_DEFLATED, METHOD_LZMA, METHOD_AES = 0, 8, 14, 99
FLAG_ENCRYPTED, FLAG_END_MARKER = 0x1, 0x2
LZMA_DICT_MIN = 4096
LZMA_DICT_MOST = 8 << 20  # the builder's cap, which bounds the encoder's memory
PASSWORD = "lzma pass"


def lzma_header(data):
    """(properties size, lc, lp, pb, dictionary size) of a method 14 entry's data."""
    size = struct.unpack("<H", data[2:4])[0]
    props = data[4]
    return size, props % 9, props // 9 % 5, props // 45, struct.unpack("<I", data[5:9])[0]


def tree_files():
    rng = random.Random(25)
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    return {
        "text/words.txt": b" ".join(rng.choice(words) for _ in range(40000)),
        "text/small.txt": b" ".join(rng.choice(words) for _ in range(4000)),
        "text/short.txt": b"hello, hello, hello, hello\n",
        "bin/noise.bin": rng.randbytes(3000),
        "bin/zeros.bin": bytes(70000),
        "empty.txt": b"",
    }


# What --method lzma packs each file with: LZMA; deflate where that is smaller (a small
# file: LZMA's header and its range coder's end cost some 14 bytes); stored where
# neither shrinks it.
LZMA_METHODS = {"text/words.txt": METHOD_LZMA, "text/small.txt": METHOD_LZMA,
                "text/short.txt": METHOD_DEFLATED, "bin/noise.bin": METHOD_STORED,
                "bin/zeros.bin": METHOD_LZMA, "empty.txt": METHOD_STORED}


class CompressionTests(BuilderTestCase):
    def folder(self):
        root = self.path("tree")
        self.files = tree_files()
        write_tree(root, self.files)
        os.makedirs(os.path.join(root, "empty-folder"))
        return root

    def make(self, root, *options, password=None, name="out.exe"):
        output = self.path(name)
        result = subprocess.run([MAKE_SFX, *options, self.stub, root, output],
                                input=(password or "").encode(), capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return output

    def test_lzma_entries_are_read_back_by_7z_and_python(self):
        root = self.folder()
        cases = [  # options, cipher method in the local header, Python reads it with
            ((), None, None),
            (("--encrypt",), METHOD_AES, None),
            (("--encrypt=zipcrypto",), None, PASSWORD.encode()),
        ]
        for options, outer, python_password in cases:
            with self.subTest(options=options):
                encrypted = bool(options)
                output = self.make(root, "--method", "lzma", *options,
                                   password=PASSWORD + "\n" if encrypted else None)
                tested = seven_zip("t", "-tzip", "-p" + PASSWORD, output)
                self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
                folder = self.path("7z-" + "-".join(options))
                unpacked = seven_zip("x", "-tzip", "-p" + PASSWORD, "-o" + folder, output)
                self.assertEqual(unpacked.returncode, 0, unpacked.stdout + unpacked.stderr)
                self.assertEqual(read_tree(folder), read_tree(root))
                with zipfile.ZipFile(output) as z:
                    if outer != METHOD_AES:  # Python's zipfile has no AES
                        z.setpassword(python_password)
                        self.assertIsNone(z.testzip())
                        for name, data in self.files.items():
                            self.assertEqual(z.read(name), data, name)
                    self.check_headers(output, z, outer, encrypted)

    def check_headers(self, output, z, outer, encrypted):
        """Each file's method (inside AES too); for LZMA version 6.3, no end marker, the 5
        property bytes of lc3 lp0 pb0 and a dictionary no larger than the file."""
        for info in z.infolist():
            if info.is_dir():
                continue
            method, _, extra = local_header(output, info)
            inner = struct.unpack("<H", extra[9:11])[0] if method == METHOD_AES else method
            size = len(self.files[info.filename])
            expected = LZMA_METHODS[info.filename]
            self.assertEqual(inner, expected, info.filename)
            self.assertEqual(method, outer or expected, info.filename)
            self.assertEqual(bool(info.flag_bits & FLAG_ENCRYPTED), encrypted, info.filename)
            if expected != METHOD_LZMA:
                continue
            self.assertEqual(info.extract_version, 63, info.filename)
            self.assertEqual(info.flag_bits & FLAG_END_MARKER, 0, info.filename)
            if not encrypted:
                header = lzma_header(entry_data(output, info))
                self.assertEqual(header, (5, 3, 0, 0, min(max(size, LZMA_DICT_MIN), LZMA_DICT_MOST)),
                                 info.filename)

    def test_deflate_levels_inflate_back_and_the_default_is_level_9(self):
        """The default is --method deflate --level 9, byte for byte; at every level each
        deflated entry is raw deflate that zlib inflates back to the file, and a higher
        level packs the text no larger."""
        root = self.folder()
        default = self.make(root, name="default.exe")
        with open(default, "rb") as f:
            default_bytes = f.read()
        for options in (("--method", "deflate"), ("--level", "9"), ("--method=deflate", "--level=9")):
            with self.subTest(options=options), open(self.make(root, *options), "rb") as f:
                self.assertEqual(f.read(), default_bytes)
        sizes = {}
        for level in (1, 6, 9, 12):
            with self.subTest(level=level):
                output = self.make(root, "--level", str(level), name=f"level{level}.exe")
                with zipfile.ZipFile(output) as z:
                    deflated = [i for i in z.infolist() if i.compress_type == METHOD_DEFLATED]
                    self.assertIn("text/words.txt", [i.filename for i in deflated])
                    for info in deflated:
                        unpacker = zlib.decompressobj(-15)
                        data = unpacker.decompress(entry_data(output, info)) + unpacker.flush()
                        self.assertTrue(unpacker.eof, info.filename)
                        self.assertEqual(data, self.files[info.filename], info.filename)
                    sizes[level] = z.getinfo("text/words.txt").compress_size
        self.assertLessEqual(sizes[12], sizes[6])
        self.assertLess(sizes[6], sizes[1])

    def test_a_large_lzma_file_is_the_same_bytes_for_any_jobs(self):
        """Files larger than a piece (4 MiB): one streamed through the encoder, its
        dictionary capped; one that LZMA does not shrink, stored and read once more. The
        builds agree byte for byte whatever the number of threads."""
        root = self.path("large")
        rng = random.Random(27)
        words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 9))) for _ in range(500)]
        files = {"a/text.txt": b" ".join(rng.choice(words) for _ in range(1_700_000))[:9 << 20],
                 "b/noise.bin": rng.randbytes(5 << 20)}
        self.assertGreater(len(files["a/text.txt"]), LZMA_DICT_MOST)
        write_tree(root, files)
        builds = {}
        for jobs in ("1", "3"):
            output = self.make(root, "--method", "lzma", "--level", "6", "--jobs", jobs,
                               name=f"jobs{jobs}.exe")
            with open(output, "rb") as f:
                builds[jobs] = f.read()
        self.assertEqual(builds["1"], builds["3"])
        output = self.path("jobs1.exe")
        with zipfile.ZipFile(output) as z:
            self.assertIsNone(z.testzip())
            methods = {i.filename: i.compress_type for i in z.infolist() if not i.is_dir()}
            self.assertEqual(methods, {"a/text.txt": METHOD_LZMA, "b/noise.bin": METHOD_STORED})
            for name, data in files.items():
                self.assertEqual(z.read(name), data, name)
            header = lzma_header(entry_data(output, z.getinfo("a/text.txt")))
            self.assertEqual(header, (5, 3, 0, 0, LZMA_DICT_MOST))
        tested = seven_zip("t", "-tzip", output)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)

    def test_levels_of_lzma_trade_size(self):
        root = self.folder()
        sizes = {}
        for level in (0, 9):
            output = self.make(root, "--method", "lzma", "--level", str(level), name=f"l{level}.exe")
            with zipfile.ZipFile(output) as z:
                self.assertIsNone(z.testzip())
                sizes[level] = z.getinfo("text/words.txt").compress_size
        self.assertLess(sizes[9], sizes[0])

    def test_lzma_zip_input_from_7z_and_python_is_accepted(self):
        root = self.folder()
        made = {}
        for label, options in (("7z", []), ("7z-aes", ["-mem=AES256", "-p" + PASSWORD])):
            made[label] = self.path(label + ".zip")
            result = subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", *options, made[label], "."],
                                    cwd=root, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        made["python"] = self.path("python.zip")
        with zipfile.ZipFile(made["python"], "w", zipfile.ZIP_LZMA) as z:
            for name, data in self.files.items():
                z.writestr(name, data)
        for label, source in made.items():
            with self.subTest(label):
                output = self.path(label + ".exe")
                result = run_make_sfx(self.stub, source, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                with zipfile.ZipFile(source) as z:
                    method, _, extra = local_header(source, z.getinfo("text/words.txt"))
                inner = struct.unpack("<H", extra[9:11])[0] if method == METHOD_AES else method
                self.assertEqual((method, inner), (METHOD_AES if label == "7z-aes" else METHOD_LZMA,
                                                   METHOD_LZMA))
                tested = seven_zip("t", "-tzip", "-p" + PASSWORD, output)
                self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
                with zipfile.ZipFile(source) as before, zipfile.ZipFile(output) as after:
                    for info in before.infolist():
                        self.assertEqual(entry_data(output, after.getinfo(info.filename)),
                                         entry_data(source, info), info.filename)

    def test_wrong_values_are_wrong_calls(self):
        root = self.folder()
        cases = [  # arguments, message
            (["--method", "bogus"], '--method takes deflate (the default) or lzma, not "bogus"'),
            (["--method=LZMA"], '--method takes deflate (the default) or lzma, not "LZMA"'),
            (["--level", "13"], '--level takes a number from 0 to 12, not "13"'),
            (["--level=-1"], '--level takes a number from 0 to 12'),
            (["--level", "x"], '--level takes a number from 0 to 12'),
            (["--level="], '--level takes a number from 0 to 12'),
            (["--method", "lzma", "--level", "10"],
             '--level with --method lzma takes a number from 0 to 9, not "10"'),
            (["--level=12", "--method=lzma"],  # the range follows the method, in any order
             '--level with --method lzma takes a number from 0 to 9, not "12"'),
            (["--method="], '--method takes deflate (the default) or lzma, not ""'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                output = self.path("wrong.exe")
                result = run_make_sfx(*args, self.stub, root, output)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_a_zip_input_is_not_repacked(self):
        source = self.path("in.zip")
        with zipfile.ZipFile(source, "w") as z:
            z.writestr("a.txt", b"a")
        for options in (["--method", "lzma"], ["--level", "1"]):
            with self.subTest(options=options):
                result = run_make_sfx(*options, self.stub, source, self.path("zip.exe"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("--method and --level pack a folder", result.stderr)
                self.assertFalse(os.path.exists(self.path("zip.exe")))


if __name__ == "__main__":
    unittest.main()
