"""make-sfx.exe, the builder cross-built for Windows, under Wine: for the same tree, options
and file times it writes the same bytes as the Linux builder (a tree with names in several
scripts, LZMA, the sender's icon and version information, a split set, a Zip64 archive);
what it encrypts 7z reads back with the password; what it writes unpacks on the stub in
use; and it refuses what the Linux builder refuses, with the same text and exit code."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import crafted
import winetest as wt

sys.path.insert(0, os.path.join(wt.SOURCE_DIR, "tests", "builder"))
import test_refusals  # noqa: E402  (the builder's refusal table)
from test_make_sfx import raw_zip  # noqa: E402

WIN_BUILDER = os.path.join(os.path.dirname(wt.STUB_KINDS["win64"].stub), "make-sfx.exe")
FILE_TIME = 1714564800  # 2024-05-01 12:00 UTC: every file and folder of the trees
PASSWORD = "päss wörd"
FILES = {"readme.txt": b"Packed by make-sfx.exe.\r\n" * 2000,
         "\u041f\u0440\u043e\u0431\u0430/\u65e5\u672c\u8a9e.txt": "Проба, 日本語".encode() * 50,
         "data/noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(300000)),
         "data/empty.txt": b"",
         "Ελληνικά/ä ö ü.txt": b"umlauts\n" * 10}
# Cases of the refusal table that a Windows folder can hold: names with characters
# Windows forbids exist on Linux only (Wine shows them as other characters).
WINDOWS_FOLDER_CASES = ("devices with and without extension", "names that differ in case only",
                        "folders that differ in case only",
                        "letters outside ASCII that differ in case only", "a name over 200 bytes",
                        "more than ten")
UTF8 = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")

work = None


def setUpModule():
    wt.start(extra=(wt.MAKE_SFX, WIN_BUILDER))
    global work
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)
    fix_times(source)
    with open(os.path.join(work.name, "password.txt"), "w", encoding="utf-8") as f:
        f.write(PASSWORD + "\n")
    # The session's first program start also starts Wine's own services: not inside a case.
    run_windows(["--version"], work.name)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def fix_times(root):
    for folder, names, files in os.walk(root):
        for name in names + files:
            os.utime(os.path.join(folder, name), (FILE_TIME, FILE_TIME))


def run_linux(args, cwd, stdin=None):
    return subprocess.run([wt.MAKE_SFX, *args], cwd=cwd, input=stdin, capture_output=True,
                          text=True, env=UTF8, timeout=300)


def run_windows(args, cwd, stdin=None):
    session_env = wt._session.env
    wt._session.env = dict(session_env, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    try:
        return wt.run_console(WIN_BUILDER, args, cwd, stdin=stdin, timeout=300)
    finally:
        wt._session.env = session_env


def files_of(folder):
    """Every file below `folder` by relative path, with its bytes."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def icon_file(path):
    """A one-image .ico: a 16x16 32-bit bitmap."""
    import struct
    pixels = b"\x20\x40\xc0\xff" * 256 + b"\0" * 64
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    image = header + pixels
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32,
                                                          len(image), 22) + image)
    return path


def many_entries(path):
    """A ZIP of 65,536 empty files: its entry count needs the Zip64 end record."""
    with zipfile.ZipFile(path, "w") as z:
        for i in range(65536):
            z.writestr(zipfile.ZipInfo("e%05d" % i, (2024, 5, 1, 12, 0, 0)), b"")
    return path


class WindowsBuilder(unittest.TestCase, crafted.UnattendedRuns):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=work.name)
        shutil.copytree(os.path.join(work.name, "source"), os.path.join(self.tmp, "source"))
        fix_times(os.path.join(self.tmp, "source"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build_both(self, args, windows_args):
        """Builds in a fresh folder into linux/ and windows/ with `args` and `windows_args`
        (paths relative to it, the output named OUT); answers both folders' files."""
        self.tmp = tempfile.mkdtemp(dir=work.name)
        shutil.copytree(os.path.join(work.name, "source"), os.path.join(self.tmp, "source"))
        fix_times(os.path.join(self.tmp, "source"))
        outputs = {}
        for side, run, given in (("linux", run_linux, args), ("windows", run_windows, windows_args)):
            os.makedirs(os.path.join(self.tmp, side))
            done = run([a.replace("OUT", os.path.join(side, "setup.exe")) for a in given], self.tmp)
            self.assertEqual(done.returncode, 0, "%s: %s%s" % (side, done.stdout, done.stderr))
            outputs[side] = files_of(os.path.join(self.tmp, side))
        return outputs

    def test_the_same_bytes_as_the_linux_builder(self):
        many_entries(os.path.join(work.name, "zip64.zip"))
        cases = [
            ("names in several scripts", ["--stub", wt.STUB, "source", "OUT"]),
            ("lzma, level 6, two jobs", ["--stub", wt.STUB, "--method", "lzma", "--level", "6",
                                          "--jobs", "2", "source", "OUT"]),
            ("icon and version information", [
                "--stub", wt.STUB, "--icon", icon_file(os.path.join(work.name, "a.ico")),
                "--version-info", "ProductName=Проба", "--version-info", "FileVersion=1.2.3.4",
                "source", "OUT"]),
            ("split set", ["--stub", wt.STUB, "--split", "100k", "source", "OUT"]),
            ("Zip64 archive", ["--stub", wt.STUB, os.path.join(work.name, "zip64.zip"), "OUT"]),
            ("slash options", ["--stub", wt.STUB, "--auto", "--title", "/auto", "source", "OUT"]),
        ]
        for what, args in cases:
            with self.subTest(what):
                windows_args = args
                if what == "slash options":
                    windows_args = ["/stub", wt.STUB, "/auto", "/title:/auto", "source", "OUT"]
                outputs = self.build_both(args, windows_args)
                self.assertEqual(sorted(outputs["windows"]), sorted(outputs["linux"]))
                for name in outputs["linux"]:
                    self.assertTrue(outputs["windows"][name] == outputs["linux"][name],
                                    "%s differs between the builders" % name)

    def test_zip64_output_holds_the_zip64_end_record(self):
        many_entries(os.path.join(self.tmp, "many.zip"))
        done = run_windows(["--stub", wt.STUB, "many.zip", "many.exe"], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "many.exe"), "rb") as f:
            self.assertIn(b"PK\x06\x06", f.read()[-200:], "a Zip64 end record")
        with zipfile.ZipFile(os.path.join(self.tmp, "many.exe")) as z:
            self.assertEqual(len(z.infolist()), 65536)

    def test_what_it_builds_unpacks_on_the_stub(self):
        done = run_windows(["--stub", wt.STUB, "source", "setup.exe"], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("make-sfx: wrote setup.exe (", done.stdout)
        unpacked, data = self.run_unattended(os.path.join(self.tmp, "setup.exe"), None)
        self.assertEqual(data, FILES)

    def test_encrypted_pack_is_read_back_by_7z_and_the_stub(self):
        done = run_windows(["--stub", wt.STUB, "--encrypt", "--password-file",
                            os.path.join(work.name, "password.txt"), "source", "aes.exe"], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "aes.exe"), "rb") as f:
            self.assertIn(b"\x01\x99\x07\x00\x02\x00AE\x03", f.read(), "an AE-2 AES-256 field")
        out = os.path.join(self.tmp, "7z-out")
        result = subprocess.run(["7z", "x", "-tzip", "-p" + PASSWORD, "-o" + out,
                                 os.path.join(self.tmp, "aes.exe")], capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(files_of(out), {k.replace("/", os.sep): v for k, v in FILES.items()})
        with wt.run_folder() as folder:
            target = os.path.join(folder, "out")
            events, code = wt.run_stub(os.path.join(self.tmp, "aes.exe"), '/silent /password:"%s" %s'
                                       % (PASSWORD, wt.windows_path(target)), [wt.EXIT],
                                       folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(crafted.contents(target), FILES)

    def test_windows_paths_in_every_spelling(self):
        source = os.path.join(self.tmp, "source")
        z_path = wt.windows_path(source)
        for what, input_path, output in (
                ("drive letter, back slashes", z_path, wt.windows_path(os.path.join(self.tmp, "a.exe"))),
                ("drive letter, forward slashes", z_path.replace("\\", "/"), "b.exe"),
                ("\\\\?\\ prefix", "\\\\?\\" + z_path, "c.exe"),
                ("relative with ..", os.path.join("source", "..", "source"), "d.exe")):
            with self.subTest(what):
                done = run_windows(["--stub", wt.STUB, input_path, output], self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
        deep = os.path.join(self.tmp, *["folder-of-forty-characters-in-its-name-%02d" % i for i in range(8)])
        os.makedirs(deep)
        shutil.copytree(source, os.path.join(deep, "source"))
        fix_times(os.path.join(deep, "source"))
        self.assertGreater(len(wt.windows_path(deep)), 260)
        done = run_windows(["--stub", wt.STUB, os.path.join(deep, "source"), os.path.join(deep, "long.exe")],
                           self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "a.exe"), "rb") as a, open(os.path.join(deep, "long.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "a path past 260 characters packs the same")

    def test_help_fits_80_columns_and_stubs_are_found_beside_it(self):
        done = run_windows(["/?"], self.tmp)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith("Usage: make-sfx [options] INPUT OUTPUT.exe"))
        long_lines = [line for line in done.stdout.splitlines() if len(line) > 79]
        self.assertEqual(long_lines, [])
        # No --stub: the stub beside make-sfx.exe.
        done = run_windows(["--win64", "source", "found.exe"], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("64-bit stub", done.stdout)

    def test_refusals_match_the_linux_builder(self):
        cases = [(what, tree, None) for what, tree, _ in test_refusals.FOLDER_CASES
                 if what in WINDOWS_FOLDER_CASES]
        cases += [(what, None, entries) for what, entries, _ in test_refusals.ZIP_CASES]
        cases.append(("a wrong call", None, None))
        for what, tree, entries in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.tmp)
                if tree is not None:
                    wt.write_tree(os.path.join(folder, "in"), tree)
                    args = ["--stub", wt.STUB, "in", "out.exe"]
                elif entries is not None:
                    with open(os.path.join(folder, "in.zip"), "wb") as f:
                        f.write(raw_zip(entries))
                    args = ["--stub", wt.STUB, "in.zip", "out.exe"]
                else:
                    args = ["--level", "13", "in", "out.exe"]
                linux, windows = run_linux(args, folder), run_windows(args, folder)
                self.assertIn(linux.returncode, (1, 2))
                self.assertEqual(windows.returncode, linux.returncode)
                self.assertEqual(windows.stderr, linux.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "out.exe")))


wt.for_each_stub(globals())
