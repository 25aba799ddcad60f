"""make-sfx: the self-extractor it writes must be a PE image the loader accepts, a ZIP that
standard tools read, an archive the stub can walk front to back, and carry a ConfigBlock
whose offsets, flags and header CRC are those the stub checks. Bad input is refused with
a message on stderr and no output file."""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sfxfile  # noqa: E402
from sfxfile import SfxFile  # noqa: E402

HOST_DIR = os.environ.get("SFX_HOST_DIR", "")
MAKE_SFX = os.path.join(HOST_DIR, "make-sfx")
# The tests that build from a stub run once for each: "win32" (PE32) and "win64" (PE32+).
STUBS = {
    "win32": os.path.join(os.environ.get("SFX_WIN32_DIR", ""), "sfx-stub.exe"),
    "win64": os.path.join(os.environ.get("SFX_WIN64_DIR", ""), "sfx-stub64.exe"),
}
OBJDUMP = {"win32": "i686-w64-mingw32-objdump", "win64": "x86_64-w64-mingw32-objdump"}

SIG_LOCAL, SIG_CENTRAL, SIG_END = 0x04034B50, 0x02014B50, 0x06054B50
SIG_DESCRIPTOR, SIG_ZIP64_END, SIG_ZIP64_LOCATOR = 0x08074B50, 0x06064B50, 0x07064B50
END_RECORD_SIZE = 22
FLAG_DESCRIPTOR = 0x8


def run_make_sfx(*args, cwd=None):
    return subprocess.run([MAKE_SFX, *args], capture_output=True, text=True, cwd=cwd)


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def raw_zip(entries, gap=b"", zip64_end=False):
    """A ZIP written field by field, so a test can put in exactly the fault it needs.
    Each entry: name (str, or bytes as stored), data, method, flags, extra, descriptor (None, "signed",
    "unsigned"), local_crc_sizes (what the local header claims instead of the truth), and
    central_name, central_flags, central_method, central_extra where the central record is
    to differ from the local header."""
    out, central = bytearray(), bytearray()
    for index, e in enumerate(entries):
        name = e["name"] if isinstance(e["name"], bytes) else e["name"].encode()
        data = e.get("data", b"")
        method, flags, extra = e.get("method", 0), e.get("flags", 0), e.get("extra", b"")
        crc = zlib.crc32(data)
        truth = (crc, len(data), len(data))
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", SIG_LOCAL, 20, flags, method, 0, 0x21,
                           *e.get("local_crc_sizes", truth), len(name), len(extra))
        out += name + extra + data
        if e.get("descriptor") == "signed":
            out += struct.pack("<IIII", SIG_DESCRIPTOR, *truth)
        elif e.get("descriptor") == "unsigned":
            out += struct.pack("<III", *truth)
        if index == 0:
            out += gap
        listed = e.get("central_name", name)
        listed_extra = e.get("central_extra", extra)
        central += struct.pack("<IHHHHHHIIIHHHHHII", SIG_CENTRAL, 20, 20,
                               e.get("central_flags", flags), e.get("central_method", method), 0,
                               0x21, *truth, len(listed), len(listed_extra), 0, 0, 0, 0, offset)
        central += listed + listed_extra
    central_offset = len(out)
    out += central
    count = len(entries)
    if zip64_end:
        zip64_at = len(out)
        out += struct.pack("<IQHHIIQQQQ", SIG_ZIP64_END, 44, 45, 45, 0, 0, count, count,
                           len(central), central_offset)
        out += struct.pack("<IIQI", SIG_ZIP64_LOCATOR, 0, zip64_at, 1)
    out += struct.pack("<IHHHHIIH", SIG_END, 0, 0, count, count, len(central), central_offset, 0)
    return bytes(out)


def read_tree(root):
    """{relative path: bytes, or None for a folder} of everything below root."""
    found = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != ".":
            found[rel.replace(os.sep, "/") + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return found


def write_tree(root, files):
    """Writes `files` (relative path with '/' -> bytes) below `root`, making folders."""
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


class BuilderTestCase(unittest.TestCase):
    arch = "win32"
    stub = STUBS["win32"]

    def setUp(self):
        self.assertTrue(os.path.exists(MAKE_SFX), f"make-sfx is not built in {HOST_DIR!r}")
        self.assertTrue(os.path.exists(self.stub), f"the {self.arch} stub is not built ({self.stub})")
        self.tmp = tempfile.mkdtemp(prefix="make-sfx-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def build(self, source, *options, name="out.exe"):
        output = self.path(name)
        result = run_make_sfx(*options, self.stub, source, output)
        self.assertEqual(result.returncode, 0, f"make-sfx failed: {result.stderr}")
        return output

    def assert_refused(self, source, fragments, output=None):
        """make-sfx must refuse `source` with exit code 1, a message naming every fragment,
        and no output file."""
        output = output or self.path("refused.exe")
        result = run_make_sfx(self.stub, source, output)
        self.assertEqual(result.returncode, 1, result.stdout)
        for fragment in fragments:
            self.assertIn(fragment, result.stderr)
        self.assertFalse(os.path.exists(output))
        return result.stderr

    def sample_zip(self, comment=b""):
        """Stored and deflated files, explicit folder entries (one empty), nested names."""
        path = self.path("sample.zip")
        self.sample_files = {
            "readme.txt": b"plain text, stored\r\n" * 3,
            "docs/manual.txt": b"the same line again and again\n" * 400,
            "docs/deep/random.bin": random.Random(7).randbytes(5000),
            "empty.txt": b"",
        }
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(zipfile.ZipInfo("docs/"), b"")
            z.writestr(zipfile.ZipInfo("empty-folder/"), b"")
            for name, data in self.sample_files.items():
                method = zipfile.ZIP_STORED if name == "readme.txt" else zipfile.ZIP_DEFLATED
                z.writestr(name, data, compress_type=method)
            z.comment = comment
        return path

    def sample_folder(self):
        root = self.path("tree")
        files = {
            "a.txt": b"hello\n",
            "sub/numbers.txt": "".join(f"{i}\n" for i in range(6000)).encode(),
            "sub/deep/noise.bin": random.Random(3).randbytes(4096),
            "zero.txt": b"",
            "Z-last.txt": b"upper case sorts first",
        }
        write_tree(root, files)
        os.makedirs(os.path.join(root, "empty", "inner"))
        return root

    def assert_tools_accept(self, output):
        # errors="replace": unzip lists names that are not UTF-8 as their bytes.
        result = subprocess.run(["unzip", "-t", output], capture_output=True, text=True,
                                errors="replace")
        self.assertEqual(result.returncode, 0, f"unzip -t failed:\n{result.stdout}{result.stderr}")
        self.assertNotIn("warning", (result.stdout + result.stderr).lower())
        with zipfile.ZipFile(output) as z:
            self.assertIsNone(z.testzip())
        result = subprocess.run(["7z", "t", output], capture_output=True, text=True,
                                errors="replace", stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, f"7z t failed:\n{result.stdout}{result.stderr}")
        self.assertIn("Everything is Ok", result.stdout)

    def sign(self, output):
        """Signs `output` with a throw-away certificate; answers the signed file and the
        certificate."""
        signed = self.path("signed.exe")
        return signed, sfxfile.sign(output, signed, self.path(""))

    def unzip_to(self, output, folder):
        result = subprocess.run(["unzip", "-q", output, "-d", folder], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return read_tree(folder)


class ArchiveTests(BuilderTestCase):
    def test_zip_input_stays_a_valid_zip_with_identical_contents(self):
        source = self.sample_zip(comment=b"kept comment")
        output = self.build(source)
        self.assert_tools_accept(output)
        tree = self.unzip_to(output, self.path("x"))
        for name, data in self.sample_files.items():
            self.assertEqual(tree[name], data, name)
        self.assertIn("empty-folder/", tree)
        with zipfile.ZipFile(output) as z:
            self.assertEqual(z.comment, b"kept comment", "the input's comment must stay as it was")

    def test_zip_input_entry_bytes_are_copied_unchanged(self):
        source = self.sample_zip()
        with open(source, "rb") as f:
            original = f.read()
        with zipfile.ZipFile(source) as z:
            central_offset = z.start_dir
        sfx = SfxFile(self.build(source))
        start = sfx.get_field("archive_start")
        self.assertEqual(bytes(sfx.data[start:start + central_offset]), original[:central_offset])

    def test_folder_input_packs_every_file_and_folder(self):
        root = self.sample_folder()
        output = self.build(root)
        self.assert_tools_accept(output)
        self.assertEqual(self.unzip_to(output, self.path("x")), read_tree(root))
        with zipfile.ZipFile(output) as z:
            names = z.namelist()
            infos = {i.filename: i for i in z.infolist()}
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        self.assertIn("empty/", names)
        self.assertIn("empty/inner/", names)
        self.assertEqual(infos["sub/numbers.txt"].compress_type, zipfile.ZIP_DEFLATED)
        for incompressible in ("sub/deep/noise.bin", "zero.txt", "a.txt"):
            self.assertEqual(infos[incompressible].compress_type, zipfile.ZIP_STORED, incompressible)
        for info in infos.values():
            self.assertEqual(info.flag_bits & FLAG_DESCRIPTOR, 0, f"{info.filename} has a data descriptor")

    def test_folder_input_dos_times_follow_the_files(self):
        root = self.sample_folder()
        cases = [  # local time set on the file -> DOS date_time in the archive
            ("a.txt", (2001, 2, 3, 4, 5, 6), (2001, 2, 3, 4, 5, 6)),
            ("zero.txt", (2010, 12, 31, 23, 59, 59), (2010, 12, 31, 23, 59, 58)),
            ("sub/numbers.txt", (1975, 6, 1, 12, 0, 0), (1980, 1, 1, 0, 0, 0)),
        ]
        for rel, when, _ in cases:
            stamp = time.mktime(when + (0, 0, -1))
            os.utime(os.path.join(root, rel), (stamp, stamp))
        with zipfile.ZipFile(self.build(root)) as z:
            for rel, when, expected in cases:
                self.assertEqual(z.getinfo(rel).date_time, expected, f"{rel} set to {when}")

    def test_folder_input_gives_the_same_bytes_every_time(self):
        root = self.sample_folder()
        first, second = self.build(root, name="one.exe"), self.build(root, name="two.exe")
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_stub_walk_edge_cases_are_accepted(self):
        # A 200-byte name is the longest the stub takes; a descriptor with its signature
        # after sizes given in the local header is passed over by the stub.
        source = self.path("edge.zip")
        with open(source, "wb") as f:
            f.write(raw_zip([
                dict(name="n" * 200, data=b"longest name"),
                dict(name="described.txt", data=b"descriptor follows", flags=FLAG_DESCRIPTOR,
                     descriptor="signed"),
                dict(name="after.txt", data=b"still in step"),
            ]))
        output = self.build(source)
        self.assert_tools_accept(output)
        with zipfile.ZipFile(output) as z:
            self.assertEqual(z.read("after.txt"), b"still in step")

    def test_options_end_at_double_dash(self):
        result = run_make_sfx("--", self.stub, self.sample_zip(), "-dash.exe", cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.path("-dash.exe")))


class ConfigBlockTests(BuilderTestCase):
    def test_offsets_sizes_and_texts(self):
        texts = dict(folder="C:\\Program Files\\Demo", message="Unpack the demo?",
                     title="Demo Setup", info="-win32 -le -overwrite")
        options = [arg for key, value in texts.items() for arg in (f"--{key}", value)]
        source = self.sample_zip()
        sfx = SfxFile(self.build(source, *options))
        cfg = sfx.config
        block = sfx.text_block()
        self.assertEqual(block, [texts["folder"].encode(), b"", texts["message"].encode(),
                                 texts["title"].encode(), texts["info"].encode()])
        text_length = sum(len(t) + 1 for t in block)
        self.assertEqual(cfg["archive_start"], cfg["text_block_offset"] + text_length)
        self.assertEqual(sfx.data[cfg["archive_start"]:cfg["archive_start"] + 4], b"PK\3\4")
        eocd = cfg["eocd_offset"]
        self.assertEqual(sfx.data[eocd:eocd + 4], b"PK\5\6")
        comment_length = struct.unpack_from("<H", sfx.data, eocd + 20)[0]
        self.assertEqual(eocd + END_RECORD_SIZE + comment_length, len(sfx.data),
                         "the end record's comment must reach the end of the file")
        with zipfile.ZipFile(source) as z:
            self.assertEqual(cfg["total_uncompressed"], sum(i.file_size for i in z.infolist()))
        self.assertEqual(cfg["completeness_word"], 0xFFFF)
        self.assertEqual(cfg["flags"], sfxfile.CF_CRC_AFTER_HEADERS | sfxfile.CF_CUSTOM_TITLE)
        stub_entry = SfxFile(self.stub).entry_point
        self.assertEqual(cfg["expected_entry_point"], stub_entry)
        self.assertEqual(sfx.entry_point, stub_entry)

    def test_texts_outside_ascii_are_marked_utf8_and_kept_as_given(self):
        cases = [
            # options, flagged: any text, the folder or the program to run outside ASCII
            (["--message", "plain", "--title", "ASCII", "--info", "-win32"], False),
            (["--message", "l'\u00e9t\u00e9 \u2014 \u041f\u0440\u0438\u0432\u0435\u0442"], True),
            (["--title", "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7"], True),
            (["--info", "\U0001f4e6"], True),
            (["--folder", "C:\\Donn\u00e9es\\\u0141\u00f3d\u017a"], True),
            (["--folder", "%TEMP%\\\u51fa\u529b"], True),
            (["--run", "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7.exe", "--folder", "C:\\x"], True),
        ]
        source = self.sample_zip()
        for options, flagged in cases:
            with self.subTest(options=options):
                sfx = SfxFile(self.build(source, *options))
                self.assertEqual(bool(sfx.get_field("flags") & sfxfile.CF_TEXTS_UTF8), flagged)
                given = dict(zip(options[::2], options[1::2]))
                block = sfx.text_block()
                for index, option in ((0, "--folder"), (2, "--message"), (3, "--title"),
                                      (4, "--info")):
                    self.assertEqual(block[index], given.get(option, "").encode(), option)
                if "--run" in given:
                    raw = bytes(sfx.data[sfx.get_field("text_block_offset"):
                                         sfx.get_field("archive_start")])
                    self.assertEqual(raw.split(b"\0")[5], given["--run"].encode())

    def test_run_text_follows_the_five_texts(self):
        run = '"bin\\my setup.exe" /q'
        sfx = SfxFile(self.build(self.sample_zip(), "--info", "i", "--run", run, "--temp"))
        start = sfx.get_field("text_block_offset")
        raw = bytes(sfx.data[start:sfx.get_field("archive_start")])
        self.assertEqual(raw, b"\0\0\0\0i\0" + run.encode() + b"\0")

    def test_each_option_sets_its_flag(self):
        cases = [
            ([], sfxfile.CF_CRC_AFTER_HEADERS),
            (["--no-crc-after-headers"], 0),
            (["--no-crc-after-headers", "--crc-after-headers"], sfxfile.CF_CRC_AFTER_HEADERS),
            (["--overwrite"], sfxfile.CF_OVERWRITE),
            (["--title", "T"], sfxfile.CF_CUSTOM_TITLE),
            (["--password"], sfxfile.CF_PASSWORD),
            (["--auto"], sfxfile.CF_AUTO),
            (["--spanned"], sfxfile.CF_SPANNED),
            (["--volumes-exe"], sfxfile.CF_VOLUMES_EXE),
            (["--title-in-window"], sfxfile.CF_TITLE_IN_WINDOW),
            (["--startup-ask"], sfxfile.CF_STARTUP_ASK),
            (["--ok-cancel"], sfxfile.CF_STARTUP_OK_CANCEL),
            (["--silent"], sfxfile.CF_SILENT),
            (["--folder", "%ProgramFiles%\\Vendor"], sfxfile.CF_EXPAND_FOLDER),
            (["--folder", "C:\\Vendor"], 0),
            (["--run", "setup.exe"], sfxfile.CF_RUN),
            (["--run", "setup.exe", "--temp"], sfxfile.CF_RUN | sfxfile.CF_TEMP),
        ]
        source = self.sample_zip()
        for options, flag in cases:
            with self.subTest(options=options):
                expected = flag | (0 if "--no-crc-after-headers" in options else sfxfile.CF_CRC_AFTER_HEADERS)
                flags = SfxFile(self.build(source, *options)).get_field("flags")
                self.assertEqual(flags, expected, f"flags {flags:#x}")

    def test_header_crc_and_pe_checksum_in_every_mode(self):
        source = self.sample_zip()
        stub = SfxFile(self.stub)
        headers = sfxfile.PE32_PLUS_HEADERS_SIZE if self.arch == "win64" else sfxfile.PE32_HEADERS_SIZE
        self.assertEqual(stub.pe_headers_size, headers)
        cases = [  # options, CRC start (where the section table begins), PE checksum computed (else 0)
            ([], stub.sections()[0]["header_offset"], True),
            (["--no-crc-after-headers"], 0, False),
        ]
        for options, start, checksummed in cases:
            with self.subTest(options=options):
                sfx = SfxFile(self.build(source, "--message", "covered too", *options))
                self.assertEqual(sfx.crc_start(), start)
                self.assertNotEqual(sfx.get_field("header_crc"), 0)
                self.assertEqual(sfx.get_field("header_crc"), sfx.compute_crc())
                expected_checksum = sfx.compute_pe_checksum() if checksummed else 0
                self.assertEqual(sfx.pe_checksum, expected_checksum)
                # The text block lies inside the covered stretch.
                sfx.flip_byte(sfx.get_field("text_block_offset") + 3, 0x01)
                self.assertNotEqual(sfx.get_field("header_crc"), sfx.compute_crc())

    def test_no_header_crc_writes_zero_and_keeps_a_valid_checksum(self):
        for options in ([], ["--no-crc-after-headers"]):
            with self.subTest(options=options):
                sfx = SfxFile(self.build(self.sample_zip(), "--no-header-crc", *options))
                self.assertEqual(sfx.get_field("header_crc"), 0)
                self.assertEqual(sfx.pe_checksum, sfx.compute_pe_checksum())

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode or openssl missing")
    def test_signing_after_the_build_keeps_the_header_crc(self):
        output = self.build(self.sample_zip())
        signed, _ = self.sign(output)
        before, after = SfxFile(output), SfxFile(signed)
        self.assertNotEqual(before.data, after.data[:len(before.data)], "signing changed nothing")
        # What the stub checks: the header CRC, the end record where the block says, the
        # entry point; and the signature went behind the archive, not into it.
        self.assertEqual(after.config, before.config)
        self.assertEqual(after.compute_crc(), after.get_field("header_crc"))
        eocd = after.get_field("eocd_offset")
        self.assertEqual(after.data[eocd:eocd + 4], b"PK\5\6")
        self.assertEqual(after.entry_point, after.get_field("expected_entry_point"))
        self.assertEqual(after.data[after.get_field("archive_start"):eocd],
                         before.data[before.get_field("archive_start"):eocd])
        self.assertEqual(after.data_directory(4)[0], align(len(before.data), 8),
                         "the signature follows the archive")
        self.assert_tools_accept(signed)
        self.assertEqual(self.unzip_to(signed, self.path("x")), self.unzip_to(output, self.path("y")))


class PeLayoutTests(BuilderTestCase):
    """The text block and the archive follow the stub's last section, outside the image the
    loader maps: the headers and the section table stay the stub's own."""

    def test_archive_follows_the_image_unmapped(self):
        stub = SfxFile(self.stub)
        sfx = SfxFile(self.build(self.sample_zip(), "--info", "x" * 300))
        cfg = sfx.config
        self.assertEqual(sfx.sections(), stub.sections(), "the stub's sections must stay as they were")
        image_end = align(max(s["raw_offset"] + s["raw_size"] for s in stub.sections()),
                          stub.optional_field(36))
        self.assertEqual(cfg["text_block_offset"], max(image_end, len(stub.data)))
        for field in (8, 56):  # SizeOfInitializedData, SizeOfImage
            self.assertEqual(sfx.optional_field(field), stub.optional_field(field), f"field {field}")
        self.assertEqual(struct.unpack_from("<H", sfx.data, sfx.e_lfanew + 6),
                         struct.unpack_from("<H", stub.data, stub.e_lfanew + 6), "NumberOfSections")
        self.assertEqual(cfg["eocd_offset"] + END_RECORD_SIZE, len(sfx.data),
                         "the archive (whose input had no comment) must end the file, unpadded")

    def test_stub_bytes_change_only_where_the_build_writes(self):
        stub = SfxFile(self.stub)
        sfx = SfxFile(self.build(self.sample_zip()))
        allowed = set()
        for start, length in [(sfx.config_offset, sfxfile.CONFIG_SIZE), (sfx.pe_checksum_offset, 4)]:
            allowed.update(range(start, start + length))
        changed = [i for i in range(len(stub.data)) if stub.data[i] != sfx.data[i] and i not in allowed]
        self.assertEqual(changed, [], "bytes of the stub changed outside the build's fields")

    def test_pe_tools_see_the_stubs_sections_only(self):
        output = self.build(self.sample_zip())
        result = subprocess.run([OBJDUMP[self.arch], "-h", output], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = [line.split()[1] for line in result.stdout.splitlines()
                 if line.split()[:1] and line.split()[0].isdigit()]
        self.assertEqual(names, [s["name"].decode() for s in SfxFile(self.stub).sections()])


class RefusalTests(BuilderTestCase):
    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def stub_with_markers(self, count):
        with open(self.stub, "rb") as f:
            data = bytearray(f.read())
        if count == 0:
            data = data.replace(sfxfile.MARKER, b"\0" * len(sfxfile.MARKER))
        else:
            data[-len(sfxfile.MARKER):] = sfxfile.MARKER
        return self.write(f"stub{count}.exe", bytes(data))

    def test_each_refusal_writes_nothing(self):
        good = self.sample_zip()
        cases = [  # name, input, extra options, stub, fragments of the message
            ("201-byte name", raw_zip([dict(name="n" * 201, data=b"x")]), [], None,
             ["name is 201 bytes"]),
            ("bytes between entries", raw_zip([dict(name="a", data=b"a"), dict(name="b", data=b"b")],
                                              gap=b"JUNK"), [], None, ['"b"', "no local header"]),
            ("not a zip", b"just some text, no archive\n" * 4, [], None, ["not a ZIP file"]),
            ("no entries", raw_zip([]), [], None, ["no entries"]),
            ("stub without marker", None, [], 0, ["marker not found"]),
            ("stub with two markers", None, [], 2, ["2 times"]),
            ("title of 65", None, ["--title", "t" * 65], None, ["title (--title) is 65 bytes; at most 64"]),
            ("title of 33 two-byte characters", None, ["--title", "\u00e9" * 33], None,
             ["title (--title) is 66 bytes in UTF-8; at most 64 fit"]),
            ("message not UTF-8 beside a UTF-8 title", None,
             ["--title", "\u00e9t\u00e9", "--message", os.fsdecode(b"\xe9t\xe9")], None,
             ["start-up message (--message) is not UTF-8", "\\xE9t\\xE9"]),
            ("info not UTF-8", None, ["--info", os.fsdecode(b"caf\xe9")], None,
             ["information text (--info) is not UTF-8"]),
            ("folder of 261", None, ["--folder", "f" * 261], None, ["folder (--folder) is 261 bytes"]),
            ("info over 511", None, ["--info", "i" * 512], None, ["information text (--info) is 512"]),
            ("message over 513", None, ["--message", "m" * 514], None, ["start-up message (--message) is 514"]),
            ("texts over 1256 bytes", None,
             ["--folder", "f" * 260, "--message", "m" * 513, "--title", "t" * 64, "--info", "i" * 511],
             None, ["take 1353 bytes", "at most 1256"]),
            ("unknown option", None, ["--frobnicate"], None, ["unknown option --frobnicate"]),
            ("--temp without --run", None, ["--temp"], None, ["--temp goes with --run"]),
            ("an absolute program", None, ["--run", "C:\\Windows\\evil.exe"], None,
             ["must be relative to the destination folder"]),
            ("a rooted program", None, ["--run", "\\evil.exe /q"], None, ["must be relative"]),
            ("a program above the folder", None, ["--run", "bin/../../evil.exe"], None,
             ["leads outside the destination folder"]),
            ("a quoted program above the folder", None, ["--run", '"..\\my evil.exe" x'], None,
             ["leads outside"]),
            ("an unclosed quote", None, ["--run", '"setup.exe /q'], None, ["quote is not closed"]),
            ("no program", None, ["--run", " /q"], None, ["--run names no program"]),
            ("a run text over 260", None, ["--run", "r" * 261], None,
             ["program to run (--run) is 261 bytes"]),
            ("a password on the command line", None, ["--password=secret"], None,
             ["--password takes no value", "command line"]),
            ("a password file without --encrypt", None, ["--password-file", good], None,
             ["--password-file goes with --encrypt"]),
            ("--encrypt of a ZIP", None, ["--encrypt"], None, ["--encrypt packs a folder"]),
        ]
        for name, archive, options, stub_markers, fragments in cases:
            with self.subTest(name):
                source = self.write("input.zip", archive) if archive is not None else good
                stub = self.stub if stub_markers is None else self.stub_with_markers(stub_markers)
                output = self.path("refused.exe")
                before = set(os.listdir(self.tmp))
                result = run_make_sfx(*options, stub, source, output)
                self.assertNotEqual(result.returncode, 0, f"accepted: {result.stdout}")
                lines = result.stderr.strip().splitlines()
                # A wrong call adds the usage line.
                if result.returncode == 2:
                    self.assertEqual(lines[1:], [USAGE], result.stderr)
                    lines = lines[:1]
                self.assertEqual(len(lines), 1, f"expected one line: {result.stderr!r}")
                for fragment in fragments:
                    self.assertIn(fragment, lines[0])
                self.assertEqual(set(os.listdir(self.tmp)), before, "a file was left behind")

    def test_optional_header_of_the_other_format_is_refused(self):
        # The magic of the other format with this format's header size: the headers lie.
        data = SfxFile(self.stub)
        magic_at = data.optional_header_offset
        struct.pack_into("<H", data.data, magic_at, 0x10B if data.pe32_plus else 0x20B)
        stub = self.write("lying.exe", bytes(data.data))
        result = run_make_sfx(stub, self.sample_zip(), self.path("refused.exe"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("not a PE32 or PE32+ image", result.stderr)
        self.assertFalse(os.path.exists(self.path("refused.exe")))

    def test_refusal_keeps_an_existing_output(self):
        output = self.write("old.exe", b"previous build")
        result = run_make_sfx("--title", "t" * 65, self.stub, self.sample_zip(), output)
        self.assertNotEqual(result.returncode, 0)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"previous build")


CF_PASSWORD = 0x100


def zip_crypt_keys(password):
    """The three registers of the traditional encryption after the password."""
    keys = [0x12345678, 0x23456789, 0x34567890]
    for c in password:
        zip_crypt_update(keys, c)
    return keys


def zip_crypt_update(keys, plain):
    crc_step = lambda crc, b: zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
    keys[0] = crc_step(keys[0], plain)
    keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
    keys[2] = crc_step(keys[2], keys[1] >> 24)


def zip_crypt_decrypt(password, data):
    keys, out = zip_crypt_keys(password), bytearray()
    for b in data:
        t = (keys[2] | 2) & 0xFFFF
        plain = b ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        zip_crypt_update(keys, plain)
        out.append(plain)
    return bytes(out)


def entry_data(path, info):
    """The stored bytes of an entry (encryption header included), from its local header."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return f.read(info.compress_size)


def local_header(path, info):
    """(method, CRC-32, extra field) of an entry as its local header has them."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + name_length)
        return struct.unpack("<H", local[8:10])[0], struct.unpack("<I", local[14:18])[0], \
            f.read(extra_length)


def seven_zip(*args):
    return subprocess.run(["7z", *args], capture_output=True, text=True)


class EncryptionTests(BuilderTestCase):
    """--encrypt packs a folder with WinZip AES-256 (AE-2), --encrypt=zipcrypto with the
    traditional encryption, the password from standard input or a file; a ZIP with
    encrypted entries (traditional or AES) is marked protected with a notice."""

    def encrypt(self, root, password, *options, name="enc.exe", via_file=False,
                spelling="--encrypt"):
        output = self.path(name)
        if via_file:
            with open(self.path("password.txt"), "wb") as f:
                f.write(password)
            options += ("--password-file", self.path("password.txt"))
        result = subprocess.run([MAKE_SFX, spelling, *options, self.stub, root, output],
                                input=b"" if via_file else password, capture_output=True)
        return output, result

    def built(self, root, password, **kwargs):
        output, result = self.encrypt(root, password, **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return output

    def seven_zip_unpacks(self, output, password, folder):
        """7z (an independent reader) tests and unpacks the self-extractor with `password`."""
        tested = seven_zip("t", "-tzip", "-p" + password, output)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
        unpacked = seven_zip("x", "-tzip", "-p" + password, "-o" + self.path(folder), output)
        self.assertEqual(unpacked.returncode, 0, unpacked.stdout + unpacked.stderr)
        return read_tree(self.path(folder))

    def test_aes_256_is_the_default_and_7z_reads_it_with_the_password_only(self):
        root = self.sample_folder()
        for spelling in ("--encrypt", "--encrypt=aes256"):
            with self.subTest(spelling):
                output = self.built(root, b"pass word\n", spelling=spelling, name="aes.exe")
                self.assertTrue(SfxFile(output).get_field("flags") & CF_PASSWORD)
                self.assertEqual(self.seven_zip_unpacks(output, "pass word", spelling), read_tree(root))
                wrong = seven_zip("t", "-tzip", "-ppass wort", output)
                self.assertNotEqual(wrong.returncode, 0, wrong.stdout)
                with zipfile.ZipFile(output) as z:
                    for info in z.infolist():
                        method, crc, extra = local_header(output, info)
                        if info.is_dir():
                            self.assertEqual((info.flag_bits & 1, method), (0, 0), info.filename)
                            continue
                        # AE-2, "AE", AES-256, the real method inside; no CRC; version 5.1.
                        inner = struct.unpack("<H", extra[9:11])[0]
                        self.assertEqual((info.flag_bits & 1, method, crc, info.CRC), (1, 99, 0, 0))
                        self.assertEqual(extra[:9], bytes.fromhex("0199070002004145") + b"\x03")
                        self.assertIn(inner, (0, 8), info.filename)
                        self.assertEqual(extra, info.extra, "the same field in both headers")
                        self.assertEqual(info.extract_version, 51, info.filename)

    def test_aes_salts_are_random(self):
        root = self.sample_folder()
        first, second = (self.built(root, b"pw\n", name=n) for n in ("one.exe", "two.exe"))
        with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
            files = [i for i in a.infolist() if not i.is_dir()]
            salts = {entry_data(first, i)[:16] for i in files}
            self.assertEqual(len(salts), len(files), "each entry has its own salt")
            for info in files:
                self.assertNotEqual(entry_data(first, info)[:16],
                                    entry_data(second, b.getinfo(info.filename))[:16])

    def test_zipcrypto_keeps_the_traditional_cipher_for_standard_tools(self):
        root = self.sample_folder()
        output = self.built(root, b"pass word\n", spelling="--encrypt=zipcrypto")
        self.assertTrue(SfxFile(output).get_field("flags") & CF_PASSWORD)
        self.assertEqual(self.unzip_with(output, "pass word", "x"), read_tree(root))
        wrong = subprocess.run(["unzip", "-q", "-P", "pass wort", output, "-d", self.path("y")],
                               capture_output=True)
        self.assertNotEqual(wrong.returncode, 0)
        with zipfile.ZipFile(output) as z:
            for info in z.infolist():
                self.assertEqual(info.flag_bits & 1, 0 if info.is_dir() else 1, info.filename)
            z.setpassword(b"pass word")
            self.assertEqual(z.read("sub/numbers.txt"), read_tree(root)["sub/numbers.txt"])

    def unzip_with(self, output, password, folder):
        result = subprocess.run(["unzip", "-q", "-P", password, output, "-d", self.path(folder)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return read_tree(self.path(folder))

    def test_headers_are_random_and_end_in_the_check_byte(self):
        root = self.sample_folder()
        first, second = (self.built(root, b"pw\n", name=n, spelling="--encrypt=zipcrypto")
                         for n in ("one.exe", "two.exe"))
        with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
            files = [i for i in a.infolist() if not i.is_dir()]
            for info in files:
                header_a = entry_data(first, info)[:12]
                header_b = entry_data(second, b.getinfo(info.filename))[:12]
                self.assertNotEqual(header_a, header_b, info.filename)
                plain = zip_crypt_decrypt(b"pw", header_a)
                self.assertEqual(plain[11], info.CRC >> 24, info.filename)
            plain_headers = {zip_crypt_decrypt(b"pw", entry_data(first, i)[:12])[:11] for i in files}
            self.assertEqual(len(plain_headers), len(files), "each entry has its own header")

    def test_password_file_gives_its_first_line(self):
        root = self.sample_folder()
        output = self.built(root, b"from a file\r\nnot this\n", via_file=True)
        self.assertEqual(self.seven_zip_unpacks(output, "from a file", "x"), read_tree(root))

    def test_longest_password_the_stub_reads(self):
        root = self.sample_folder()
        # 7-Zip reads AES passwords of at most 99 characters: Info-ZIP judges this one.
        output = self.built(root, b"k" * 254, spelling="--encrypt=zipcrypto")
        self.assertEqual(self.unzip_with(output, "k" * 254, "x"), read_tree(root))

    def test_a_password_in_any_language_is_used_as_its_utf8_bytes(self):
        root = self.sample_folder()
        passwords = ("p\u00e4ssw\u00f6rd", "\u043f\u0430\u0440\u043e\u043b\u044c",
                     "\u00e4" * 254, "\U0001f511" * 127)
        for password, spelling in [(p, s) for p in passwords
                                   for s in ("--encrypt=zipcrypto", "--encrypt")]:
            with self.subTest(password=password[:10], cipher=spelling):
                output = self.built(root, password.encode() + b"\n", via_file=True,
                                    spelling=spelling, name="utf8.exe")
                if spelling == "--encrypt=zipcrypto":
                    with zipfile.ZipFile(output) as z:
                        z.setpassword(password.encode())
                        self.assertEqual(z.read("sub/numbers.txt"),
                                         read_tree(root)["sub/numbers.txt"])
                elif len(password) > 99:
                    continue  # 7-Zip reads AES passwords of at most 99 characters
                # 7-Zip, which tries a password's UTF-8 bytes, takes it as typed.
                tested = subprocess.run(["7z", "t", "-p" + password, output],
                                        capture_output=True, text=True)
                self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)

    def test_unusable_passwords_are_refused(self):
        root = self.sample_folder()
        cases = [("empty line", b"\n", False, "the password is empty"),
                 ("nothing on standard input", b"", False, "no password on standard input"),
                 ("255 characters", b"k" * 255 + b"\n", False, "reads at most 254"),
                 ("255 two-byte characters", "\u00e4".encode() * 255, False,
                  "has 255 characters; the self-extractor reads at most 254"),
                 ("128 characters outside the BMP", "\U0001f511".encode() * 128, False,
                  "has 256 characters"),
                 ("not UTF-8", b"p\xe4ssw\xf6rd\n", True, "the password is not UTF-8"),
                 ("empty file", b"", True, "is empty")]
        for what, password, via_file, fragment in cases:
            with self.subTest(what):
                output, result = self.encrypt(root, password, via_file=via_file)
                self.assertEqual(result.returncode, 1)
                self.assertIn(fragment, result.stderr.decode())
                self.assertFalse(os.path.exists(output))
        output, result = self.encrypt(root, b"", "--password-file", self.path("missing"))
        self.assertIn("cannot read the password file", result.stderr.decode())
        self.assertFalse(os.path.exists(output))

    def test_zip_with_encrypted_entries_is_marked_protected(self):
        root = self.sample_folder()
        encrypted = self.path("e.zip")
        subprocess.run(["zip", "-q", "-r", "-e", "-P", "secret", encrypted, "."], cwd=root,
                       check=True)
        plain = self.path("p.zip")
        subprocess.run(["zip", "-q", "-r", plain, "."], cwd=root, check=True)
        aes = {}
        for strength in ("AES128", "AES192", "AES256"):
            aes[strength] = self.path(strength + ".zip")
            made = seven_zip("a", "-tzip", "-mem=" + strength, "-psecret", aes[strength], root + "/.")
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        cases = [("zip -e alone", encrypted, [], True, True),
                 ("zip -e with --password", encrypted, ["--password"], True, False),
                 ("plain zip", plain, [], False, False)]
        cases += [("7z " + s, path, [], True, True) for s, path in aes.items()]
        for what, source, options, protected, notice in cases:
            with self.subTest(what):
                output = self.path(what.replace(" ", "_") + ".exe")
                result = run_make_sfx(*options, self.stub, source, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                flags = SfxFile(output).get_field("flags")
                self.assertEqual(bool(flags & CF_PASSWORD), protected)
                self.assertEqual("entries are encrypted" in result.stderr, notice, result.stderr)
                if "7z" in what:
                    self.assertEqual(self.seven_zip_unpacks(output, "secret", what), read_tree(root))

    def test_broken_aes_entries_are_refused(self):
        field = lambda version=2, vendor=b"AE", strength=3, method=8: (
            struct.pack("<HHH", 0x9901, 7, version) + vendor + bytes([strength]) +
            struct.pack("<H", method))
        data = bytes(16 + 2 + 40 + 10)
        cases = [("no AES field", b"", 1, data, "AES encryption (method 99)"),
                 ("unknown strength", field(strength=4), 1, data, "AES encryption (method 99)"),
                 ("another vendor", field(vendor=b"XY"), 1, data, "AES encryption (method 99)"),
                 ("method 12 inside", field(method=12), 1, data, "BZip2 (method 12)"),
                 ("not flagged encrypted", field(), 0, data, "AES entry not flagged encrypted"),
                 ("shorter than salt, verifier and code", field(), 1, data[:27], "shorter than its salt")]
        for what, extra, flags, payload, fragment in cases:
            with self.subTest(what):
                source = self.path("broken.zip")
                with open(source, "wb") as f:
                    f.write(raw_zip([{"name": "a.txt", "data": payload, "method": 99,
                                      "flags": flags, "extra": extra}]))
                self.assert_refused(source, ['"a.txt"', fragment])


USAGE = "Usage: make-sfx [options] INPUT OUTPUT.exe (make-sfx --help lists every option)"
SOURCE_DIR = os.environ.get("SFX_SOURCE_DIR", "")


def pe_kind(path):
    return "win64" if SfxFile(path).pe32_plus else "win32"


class CommandLineTests(BuilderTestCase):
    def test_help_names_every_option_the_limits_and_the_exit_codes(self):
        for spelling in ("--help", "-h"):
            result = run_make_sfx(spelling)
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith("Usage: make-sfx [options] INPUT OUTPUT.exe\n"))
            for option in ("--stub", "--win64", "--folder", "--message", "--title", "--info",
                           "--overwrite", "--password", "--auto", "--crc-after-headers",
                           "--no-crc-after-headers", "--spanned", "--volumes-exe",
                           "--title-in-window", "--startup-ask", "--ok-cancel", "--silent",
                           "--no-header-crc",
                           "--encrypt", "--password-file", "--volume-size", "--method NAME",
                           "--level N", "--format 7z", "-q, --quiet",
                           "-h, --help", "--version", "--"):
                self.assertIn(f"\n  {option}", result.stdout)
            for limit in ("Zip64", "200 bytes", "method 0", "method 8", "method 14", "65534 entries",
                          "Exit codes: 0", "1 the input", "2 a wrong call", "--volume-size BYTES",
                          "--password-file FILE", "--folder TEXT", "/noauto", "temporary folder",
                          "symbolic links are followed", "broken symbolic link",
                          "exit codes:", " 82  the password is missing or wrong", "/silent",
                          "OUTPUT inside INPUT is left out", "letter case"):
                self.assertIn(limit, result.stdout.replace("\n", " "))

    def test_version(self):
        result = run_make_sfx("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^make-sfx \d+\.\d+\.\d+\n$")

    def test_wrong_calls_show_the_usage_line(self):
        source = self.sample_zip()
        cases = [  # arguments, first line
            ([], "make-sfx: INPUT and OUTPUT are both needed"),
            ([source], "make-sfx: INPUT and OUTPUT are both needed"),
            ([self.stub, source, "a.exe", "b.exe"], "make-sfx: unexpected argument b.exe"),
            (["--win64", self.stub, source, "a.exe"], "make-sfx: the stub is named twice"),
            (["--stub", self.stub, "--win64", source, "a.exe"], "make-sfx: --stub and --win64"),
            (["--frobnicate", source, "a.exe"], "make-sfx: unknown option --frobnicate"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                result = run_make_sfx(*args, cwd=self.tmp)
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.splitlines()
                self.assertTrue(lines[0].startswith(first), lines)
                self.assertEqual(lines[1:], [USAGE])
                self.assertFalse(os.path.exists(self.path("a.exe")))

    def test_the_stub_comes_from_the_options_or_the_operands(self):
        source = self.sample_zip()
        cases = [  # arguments before INPUT OUTPUT, stub used
            ([], "win32"),
            (["--win64"], "win64"),
            (["--stub", STUBS["win64"]], "win64"),
            ([f"--stub={STUBS['win32']}"], "win32"),
            ([STUBS["win64"]], "win64"),  # the older form, STUB INPUT OUTPUT
        ]
        for args, kind in cases:
            with self.subTest(args=args):
                output = self.path("out.exe")
                result = run_make_sfx(*args, source, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(pe_kind(output), kind)

    def test_one_line_says_what_was_written_unless_quiet(self):
        source = self.sample_zip()
        output = self.path("out.exe")
        result = run_make_sfx("--overwrite", "--auto", source, output)
        self.assertEqual(result.returncode, 0, result.stderr)
        size = os.path.getsize(output)
        self.assertEqual(result.stdout, f"make-sfx: wrote {output} (6 entries, {size} bytes, 32-bit "
                         "stub, flags --overwrite --auto --crc-after-headers)\n")
        for quiet in ("-q", "--quiet"):
            result = run_make_sfx(quiet, source, output)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    @unittest.skipUnless(SOURCE_DIR, "SFX_SOURCE_DIR names no source tree")
    def test_installed_builder_finds_its_stubs(self):
        prefix = self.path("prefix")
        done = subprocess.run(["make", "install", f"PREFIX={prefix}", f"HOST_DIR={HOST_DIR}",
                               f"WIN32_DIR={os.path.dirname(STUBS['win32'])}",
                               f"WIN64_DIR={os.path.dirname(STUBS['win64'])}"],
                              cwd=SOURCE_DIR, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        installed = os.path.join(prefix, "bin", "make-sfx")
        source = self.sample_zip()
        for args, kind in (([], "win32"), (["--win64"], "win64")):
            with self.subTest(args=args):
                output = self.path(kind + ".exe")
                result = subprocess.run([installed, "-q", *args, source, output],
                                        capture_output=True, text=True, cwd=self.tmp)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(pe_kind(output), kind)
                self.assert_tools_accept(output)


for _base in (ArchiveTests, ConfigBlockTests, PeLayoutTests, RefusalTests):
    for _arch, _path in STUBS.items():
        _name = f"{_base.__name__}_{_arch}"
        globals()[_name] = type(_name, (_base,), {"arch": _arch, "stub": _path})
    del globals()[_base.__name__]


if __name__ == "__main__":
    unittest.main()
