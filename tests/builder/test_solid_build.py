"""make-sfx --format 7z: the self-extractor carries a solid 7z archive that 7-Zip (p7zip's
7z and 7-Zip's own 7zz), py7zr and bsdtar read back to the same tree, empty files and
folders and names outside ASCII included; 32-bit programs that the x86 filter shrinks
get it, other files not; files that do not compress are stored (Copy); a payload of several blocks is the same bytes for any --jobs;
--encrypt hides data and names behind 7zAES; --split cuts the archive plainly into
volumes; a .7z INPUT is taken as it is when the self-extractor has its coders, else
refused naming the coder; options the format cannot honour are wrong calls."""

import gzip
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

from test_make_sfx import BuilderTestCase, read_tree, run_make_sfx, write_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from sfxfile import CF_FORMAT_7Z, CF_PASSWORD, CF_SPANNED, CF_SPLIT, SfxFile  # noqa: E402

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
PASSWORD = "sëcret pass"


def x86_program(rng, calls=12000):
    """A PE32 for x86 whose code calls a few functions from many places: relative call
    addresses all differ, the filter makes them the same few absolute ones."""
    pe_at = 0x80
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, pe_at)
    head[pe_at:pe_at + 4] = b"PE\0\0"
    struct.pack_into("<H", head, pe_at + 4, 0x14C)
    code = bytearray()
    targets = [0x1000 * k for k in range(1, 6)]
    for _ in range(calls):
        here = len(head) + len(code)
        code += b"\x8b\x45\x08\x50" + b"\xe8" + struct.pack("<i", rng.choice(targets) - (here + 9))
    return bytes(head + code)


def tree_files(rng):
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    return {
        "bin/tool.exe": x86_program(rng),
        "bin/noise.bin": rng.randbytes(20000),
        "docs/words.txt": b" ".join(rng.choice(words) for _ in range(30000)),
        "docs/ünï 日本.txt": "non-ASCII name\n".encode(),
        "empty.txt": b"",
        "z/deeper/last.txt": b"last\n" * 100,
    }


def seven_zip(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, errors="replace",
                          stdin=subprocess.DEVNULL)


def py7zr_python():
    """An interpreter that has py7zr (Debian's python3-py7zr is in the system's)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import py7zr"], capture_output=True).returncode == 0:
            return python
    return None


# py7zr 0.11 reads an archive once: a second read of the same SevenZipFile (extractall
# after testzip) loops for ever, on 7-Zip's own archives too, unless reset() comes between.
PY7ZR_READ = ("import py7zr, sys\n"
              "with py7zr.SevenZipFile(sys.argv[1], password=sys.argv[3] or None) as z:\n"
              "    assert z.testzip() is None\n"
              "    z.reset()\n"
              "    z.extractall(sys.argv[2])\n")
PY7ZR_SECONDS = 300  # its 7zAES key derivation is pure Python; a busy machine is slow


class SolidTests(BuilderTestCase):
    def folder(self, files=None):
        root = self.path("tree")
        self.files = files or tree_files(random.Random(26))
        write_tree(root, self.files)
        os.makedirs(os.path.join(root, "empty-folder", "inner"))
        return root

    def archive_part(self, output, name="part.7z"):
        """The 7z archive inside the self-extractor, where its configuration says."""
        sfx = SfxFile(output)
        data = sfx.archive()
        self.assertEqual(data[:6], SIGNATURE, "archive_start is not the 7z signature header")
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_7z_test(self, path, *options):
        for tool in ("7z", "7zz"):
            result = seven_zip(tool, "t", *options, path)
            self.assertEqual(result.returncode, 0, f"{tool} t failed:\n{result.stdout}{result.stderr}")
            self.assertIn("Everything is Ok", result.stdout)

    def unpacked_by_7z(self, path, folder, *options):
        result = seven_zip("7z", "x", *options, "-o" + self.path(folder), path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return read_tree(self.path(folder))

    def py7zr_read(self, path, folder, password=""):
        """The tree as py7zr tests and unpacks it, under a time limit."""
        python = py7zr_python()
        self.assertIsNotNone(python, "py7zr is not installed (python3-py7zr)")
        out = self.path(folder)
        try:
            result = subprocess.run([python, "-c", PY7ZR_READ, path, out, password],
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=PY7ZR_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"py7zr did not finish reading {path} in {PY7ZR_SECONDS} s")
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_tree(out)

    def slt(self, path, *options):
        """Each item's properties as 7z l -slt lists them: {path: {key: value}}, and the
        archive's own under ""."""
        result = seven_zip("7z", "l", "-slt", *options, path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        items, current = {}, {}
        for line in result.stdout.splitlines():
            if " = " not in line:
                continue
            key, value = line.split(" = ", 1)
            if key == "Path":
                current = items.setdefault("" if not items else value, {})
            current[key] = value
        return items

    def test_readers_get_the_tree_back(self):
        root = self.folder()
        output = self.build(root, "--format", "7z")
        sfx = SfxFile(output)
        self.assertTrue(sfx.get_field("flags") & CF_FORMAT_7Z)
        self.assertEqual(sfx.get_field("eocd_offset"), 0)
        self.assertEqual(sfx.get_field("total_uncompressed"), sum(map(len, self.files.values())))
        self.assertEqual(sfx.compute_crc(), sfx.get_field("header_crc"))
        expected = read_tree(root)
        # 7-Zip finds the archive inside the program by itself.
        self.assert_7z_test(output)
        self.assertEqual(self.unpacked_by_7z(output, "by-7z"), expected)
        part = self.archive_part(output)
        self.assertEqual(self.py7zr_read(part, "by-py7zr"), expected)
        listed = subprocess.run(["bsdtar", "-tf", part], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(sorted(n.rstrip("/") for n in listed.stdout.splitlines()),
                         sorted(n.rstrip("/") for n in expected))
        unpacked = self.path("by-bsdtar")
        os.makedirs(unpacked)
        self.assertEqual(subprocess.run(["bsdtar", "-xf", part, "-C", unpacked]).returncode, 0)
        self.assertEqual(read_tree(unpacked), expected)

    def test_x86_filter_and_copy_only_where_they_help(self):
        rng = random.Random(7)
        files = tree_files(rng)
        names = b"".join(b"lib/module%04d/__init__.py\n" % i for i in range(800))
        files.update({
            "packed/text.gz": gzip.compress(files["docs/words.txt"] * 2, mtime=0),
            "packed/noise.bin": rng.randbytes(70000),
            # Compressed data that ends in a directory of names, as a ZIP or wheel does.
            "packed/wheel.whl": rng.randbytes(100000) + names,
        })
        output = self.build(self.folder(files), "--format", "7z")
        items = self.slt(output)
        for name, method in [("bin/tool.exe", "BCJ LZMA2"), ("docs/words.txt", "LZMA2"),
                             ("packed/noise.bin", "Copy"), ("packed/text.gz", "Copy"),
                             # Small ones stay solid: files of one kind share their heads.
                             ("bin/noise.bin", "LZMA2"),
                             ("packed/wheel.whl", "LZMA2"), ("z/deeper/last.txt", "LZMA2")]:
            self.assertEqual(items[name]["Method"].split(":")[0], method, name)
        self.assertEqual(items["empty-folder/inner"]["Attributes"][0], "D")
        self.assertEqual(items["empty.txt"]["Size"], "0")
        self.assert_7z_test(output)
        self.assertEqual(self.unpacked_by_7z(output, "x"), read_tree(self.path("tree")))

    def test_several_blocks_same_bytes_for_any_jobs(self):
        # Level 1's dictionary is 1 MiB: 5 MB of text are cut into blocks of two or more.
        rng = random.Random(5)
        words = [bytes(rng.choice(b"abcdefgh") for _ in range(rng.randint(3, 8))) for _ in range(2000)]
        files = {f"part{i:02}.txt": b" ".join(rng.choice(words) for _ in range(60000))
                 for i in range(12)}
        # A name outside the Basic Multilingual Plane takes a surrogate pair in UTF-16 (which
        # Debian's py7zr cannot read, so it is here, not in the tree all readers get).
        files["astral 😀.txt"] = b"two UTF-16 units\n"
        root = self.folder(files)
        os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
        self.addCleanup(os.environ.pop, "SOURCE_DATE_EPOCH")
        outputs = [self.build(root, "--format", "7z", "--level", "1", "--jobs", str(jobs),
                              name=f"jobs{jobs}.exe") for jobs in (1, 3)]
        with open(outputs[0], "rb") as a, open(outputs[1], "rb") as b:
            self.assertTrue(a.read() == b.read(), "--jobs 1 and --jobs 3 differ")
        self.assertGreaterEqual(int(self.slt(outputs[0])[""]["Blocks"]), 2)
        self.assert_7z_test(outputs[0])
        self.assertEqual(self.unpacked_by_7z(outputs[0], "x"), read_tree(root))

    def test_encrypt_hides_data_and_names(self):
        root = self.folder()
        secret = self.path("password")
        with open(secret, "w") as f:
            f.write(PASSWORD + "\n")
        output = self.build(root, "--format", "7z", "--encrypt", "--password-file", secret)
        self.assertTrue(SfxFile(output).get_field("flags") & CF_PASSWORD)
        self.assert_7z_test(output, "-p" + PASSWORD)
        self.assertEqual(self.unpacked_by_7z(output, "x", "-p" + PASSWORD), read_tree(root))
        self.assertEqual(self.py7zr_read(self.archive_part(output), "by-py7zr", PASSWORD),
                         read_tree(root))
        wrong = seven_zip("7z", "l", "-pwrong", output)
        self.assertNotEqual(wrong.returncode, 0)
        self.assertNotIn("words.txt", wrong.stdout)
        with open(output, "rb") as f:
            self.assertNotIn("words.txt".encode("utf-16-le"), f.read())

    def test_split_cuts_plain_volumes(self):
        root = self.folder()
        output = self.build(root, "--format", "7z", "--split", "10k")
        sfx = SfxFile(output)
        config = sfx.config
        self.assertEqual(config["flags"] & (CF_SPLIT | CF_SPANNED | CF_FORMAT_7Z), CF_SPLIT | CF_FORMAT_7Z)
        self.assertEqual(config["archive_start"], len(sfx.data), "the program holds part of the archive")
        count = config["split_last_volume"]
        volumes = [self.path(f"out.{n:03}") for n in range(1, count + 1)]
        sizes = [os.path.getsize(v) for v in volumes]
        self.assertGreater(count, 1)
        self.assertEqual(sizes[:-1], [10240] * (count - 1))
        self.assertEqual((config["split_volume_size"], config["split_least_size"], config["split_last_size"]),
                         (10240, 10240, sizes[-1]))
        self.assertFalse(os.path.exists(self.path(f"out.{count + 1:03}")))
        joined = self.path("joined.7z")
        with open(joined, "wb") as out:
            for v in volumes:
                with open(v, "rb") as f:
                    out.write(f.read())
        self.assert_7z_test(joined)
        self.assertEqual(self.unpacked_by_7z(joined, "x"), read_tree(root))

    def test_seven_zip_input_taken_or_refused(self):
        root = self.folder()
        made = {}
        for name, options in {"lzma2": ["-mx5"], "bcj2": ["-m0=BCJ2", "-m1=LZMA", "-m2=LZMA",
                                                            "-m3=LZMA", "-mb0:1", "-mb0s1:2",
                                                            "-mb0s2:3"],
                              "encrypted": ["-p" + PASSWORD, "-mhe=on"],
                              "ppmd": ["-m0=PPMd"], "bzip2": ["-m0=BZip2"]}.items():
            made[name] = self.path(name + ".7z")
            result = seven_zip("7z", "a", "-t7z", *options, made[name], root + "/.")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in ("lzma2", "bcj2", "encrypted"):
            with self.subTest(taken=name):
                output = self.build(made[name], name=name + ".exe")
                with open(made[name], "rb") as f:
                    self.assertEqual(SfxFile(output).archive(), f.read())
                flags = SfxFile(output).get_field("flags")
                self.assertTrue(flags & CF_FORMAT_7Z)
                self.assertEqual(bool(flags & CF_PASSWORD), name == "encrypted")
                self.assert_7z_test(output, "-p" + PASSWORD)
        for name, fragments in {"ppmd": ["PPMD", "030401"], "bzip2": ["BZip2", "040202"]}.items():
            with self.subTest(refused=name):
                self.assert_refused(made[name], fragments + ["Repack", "7z a -t7z"])

    def test_damaged_seven_zip_input_refused(self):
        source = self.path("good.7z")
        result = seven_zip("7z", "a", "-t7z", source, self.folder() + "/.")
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(source, "rb") as f:
            good = f.read()
        cases = {
            "start header CRC": good[:12] + bytes([good[12] ^ 1]) + good[13:],
            "header cut off": good[:-5],
            "header CRC": good[:-3] + bytes([good[-3] ^ 0x40]) + good[-2:],
        }
        for what, data in cases.items():
            with self.subTest(what):
                path = self.path("bad.7z")
                with open(path, "wb") as f:
                    f.write(data)
                self.assert_refused(path, ["bad.7z", "not a whole 7z archive"])

    def test_wrong_calls(self):
        root = self.folder()
        zip_input = self.path("in.zip")
        shutil.make_archive(zip_input[:-4], "zip", root)
        for options, fragment in [
                (["--volume-size", "1m"], "--split SIZE for 7z volumes"),
                (["--method", "lzma"], "LZMA2"),
                (["--encrypt=zipcrypto"], "AES-256"),
                (["--level", "10"], "--level with --format 7z"),
                (["--format", "rar"], "zip (the default) or 7z")]:
            with self.subTest(options):
                result = run_make_sfx("--format", "7z", *options, self.stub, root, self.path("o.exe"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(fragment, result.stderr)
        result = run_make_sfx("--format", "7z", self.stub, zip_input, self.path("o.exe"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("drop --format 7z", result.stderr)
        self.assertFalse(os.path.exists(self.path("o.exe")))


if __name__ == "__main__":
    unittest.main()
