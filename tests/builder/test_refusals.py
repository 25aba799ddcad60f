"""make-sfx refuses at build time what would fail at the end user's: names the
self-extractor refuses (from the stub's own rules) or Windows cannot hold, methods it
cannot unpack, files over its limits, inputs that would eat themselves, and symbolic links
that lead nowhere or round in a loop. Every refusal exits with 1, names every entry
concerned (ten, and a count of the rest) and says what to do."""

import os
import struct
import subprocess
import unittest
import zipfile
import zlib

from test_make_sfx import MAKE_SFX, BuilderTestCase, raw_zip, run_make_sfx, write_tree

SOURCE_DIR = os.environ.get("SFX_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXTRA_UNICODE_PATH = 0x7075
FOLDER_HINT = "Rename them in the folder and build again."
ZIP_HINT = "and repack the ZIP"


def name_table():
    """(verdict, name bytes) of tests/data/entry_names.txt, the table the stub's unit
    tests run too."""
    rows = []
    with open(os.path.join(SOURCE_DIR, "tests", "data", "entry_names.txt"), encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            verdict, text = line.split(" ", 1)
            name, i = bytearray(), 0
            while i < len(text):
                if text.startswith("\\x", i) and all(c in "0123456789abcdefABCDEF"
                                                      for c in text[i + 2:i + 4]) and i + 4 <= len(text):
                    name.append(int(text[i + 2:i + 4], 16))
                    i += 4
                else:
                    name.append(ord(text[i]))
                    i += 1
            rows.append((verdict, bytes(name)))
    return rows


def shown(name):
    """A name as make-sfx shows it: UTF-8 as it is, other bytes as \\xNN."""
    out, i = "", 0
    while i < len(name):
        for length in (1, 2, 3, 4):
            try:
                out += name[i:i + length].decode("utf-8")
                i += length
                break
            except UnicodeDecodeError:
                continue
        else:
            out += "\\x%02X" % name[i]
            i += 1
    return out


def unicode_path(stored, name):
    data = b"\1" + struct.pack("<I", zlib.crc32(stored)) + name
    return struct.pack("<HH", EXTRA_UNICODE_PATH, len(data)) + data


def files(*names):
    return {name: b"x" for name in names}


# Each: what, folder files (relative path -> bytes) or ZIP entries (raw_zip dicts), and the
# fragments of the message.
FOLDER_CASES = [
    ("a colon", files("a:b.txt", "fine.txt"), ['"a:b.txt": holds a colon', "1 entry has a name",
                                               "Rename it in the folder"]),
    ("devices with and without extension", files("con.txt", "NUL", "com1.log", "aux/x", "LPT\u00b9"),
     ['"con.txt"', '"NUL"', '"com1.log"', '"aux/"', '"aux/x"', '"LPT\u00b9"', "device name",
      "6 entries", FOLDER_HINT]),
    ("characters Windows forbids", files("q?.txt", "star*.txt", "pipe|.txt", "lt<.txt", "gt>.txt",
                                         'quote".txt', "tab\t.txt"),
     ["character ?", "character *", "character |", "character <", "character >", 'character "',
      "control character 0x09", "7 entries"]),
    ("a backslash in a Linux name", files("back\\slash.txt"), ['"back\\slash.txt"', "backslash"]),
    ("parts ending in a dot or a space", files("dot.", "space ", "folder./x.txt"),
     ['"dot."', '"space "', '"folder./"', '"folder./x.txt"', "ends in a dot or a space", "4 entries"]),
    ("names that differ in case only", files("Readme.txt", "README.txt"),
     ['"Readme.txt": differs from "README.txt" only in letter case']),
    ("folders that differ in case only", files("Dir/x.txt", "dir/y.txt"),
     ['"dir/": differs from "Dir" only in letter case', '"dir/y.txt"']),
    ("letters outside ASCII that differ in case only", files("résumé.txt", "RÉSUMÉ.txt"),
     ['differs from "RÉSUMÉ.txt" only in letter case']),
    ("a name over 200 bytes", files("d" * 150 + "/" + "n" * 60),
     ['"%s/%s": 211 bytes long' % ("d" * 150, "n" * 60), "at most 200", "1 entry has a name"]),
    ("more than ten", files(*("nul.%d" % i for i in range(13))),
     ["13 entries have names", '"nul.0"', '"nul.10"', "and 3 more"]),
]

ZIP_CASES = [
    ("a parent part", [dict(name="../evil.txt", data=b"x")], ['"../evil.txt": leads outside']),
    ("a drive", [dict(name="C:/evil.txt", data=b"x")], ['"C:/evil.txt": holds a colon']),
    ("a stream", [dict(name="file.txt::$DATA", data=b"x")], ['"file.txt::$DATA"', "stream"]),
    ("a device behind a Unicode Path field",
     [dict(name=b"c\x8en.txt", data=b"x", extra=unicode_path(b"c\x8en.txt", b"CON.txt"))],
     ['"CON.txt": a part is a device name', ZIP_HINT]),
    ("a name twice", [dict(name="same.txt", data=b"1"), dict(name="same.txt", data=b"2")],
     ['"same.txt": appears twice', "Rename it and repack the ZIP"]),
    ("a file and a folder of one name", [dict(name="a", data=b"1"), dict(name="a/b", data=b"2")],
     ['"a/b": a file and a folder of the same name']),
    ("a character Windows forbids", [dict(name="why?.txt", data=b"x")], ['"why?.txt"', "character ?"]),
    ("methods it cannot unpack",
     [dict(name="d64.bin", data=b"x", method=9), dict(name="bz.bin", data=b"x", method=12),
      dict(name="xz.bin", data=b"x", method=95), dict(name="ok.txt", data=b"x", method=0),
      dict(name="aes.bin", data=b"x", method=99, flags=1), dict(name="odd.bin", data=b"x", method=77)],
     ["5 entries use a compression method", '"d64.bin": Deflate64 (method 9)',
      '"bz.bin": BZip2 (method 12)', '"xz.bin": XZ (method 95)',
      '"aes.bin": AES encryption (method 99)', '"odd.bin": method 77',
      "unpacks 0 stored, 8 deflated and 14 LZMA entries only", "repack with deflate or LZMA",
      "give make-sfx the folder", "WinZip AES field (0x9901) is whole"]),
]

# A local header that disagrees with its central record: the self-extractor writes what the
# local header says, other tools list what the central directory says.
MISMATCH_CASES = [
    ("another name", dict(central_name=b"b.txt"), ['"b.txt": the local header names it "a.txt"']),
    ("the UTF-8 flag", dict(central_flags=0x800), ['"a.txt": the UTF-8 flag (bit 11)']),
    ("a Unicode Path field in the local header only",
     dict(extra=unicode_path(b"a.txt", b"\xc3\xa4.txt"), central_extra=b""),
     ['"a.txt": its Unicode Path field names it "\u00e4.txt" in the local header but "a.txt" in '
      "the central directory"]),
    ("the method", dict(central_method=8), ["method, CRC or sizes in the local header differ"]),
    ("the CRC and sizes", dict(local_crc_sizes=(1, 1, 1)),
     ["method, CRC or sizes in the local header differ"]),
]


class RefusedInputs(BuilderTestCase):
    def test_a_local_header_that_disagrees_with_the_central_directory(self):
        for what, change, fragments in MISMATCH_CASES:
            with self.subTest(what):
                source = self.path("input.zip")
                with open(source, "wb") as f:
                    f.write(raw_zip([dict(name="a.txt", data=b"alpha", **change)]))
                self.assert_refused(source, fragments)

    def test_refused_folder_inputs(self):
        for what, tree, fragments in FOLDER_CASES:
            with self.subTest(what):
                root = self.path(what.replace(" ", "-"))
                write_tree(root, tree)
                self.assert_refused(root, fragments)

    def test_refused_zip_inputs(self):
        for what, entries, fragments in ZIP_CASES:
            with self.subTest(what):
                source = self.path("input.zip")
                with open(source, "wb") as f:
                    f.write(raw_zip(entries))
                self.assert_refused(source, fragments)

    def test_every_name_the_stub_refuses_is_refused_and_the_rest_accepted(self):
        rows = name_table()
        for verdict, name in rows:
            if verdict != "unsafe":
                continue
            with self.subTest(shown(name)):
                source = self.path("input.zip")
                data = b"" if name.endswith(b"/") else b"x"
                with open(source, "wb") as f:
                    f.write(raw_zip([dict(name="before.txt", data=b"x"), dict(name=name, data=data)]))
                self.assert_refused(source, ['"%s": ' % shown(name), "1 entry has a name"])
        safe = [name for verdict, name in rows if verdict == "safe"]
        source = self.path("safe.zip")
        with open(source, "wb") as f:
            f.write(raw_zip([dict(name=name, data=name) for name in safe]))
        with zipfile.ZipFile(self.build(source)) as z:
            self.assertEqual([i.orig_filename.encode("cp437" if not i.flag_bits & 0x800 else "utf-8")
                              for i in z.infolist()], safe)

    def test_an_unreadable_folder_names_itself_and_the_reason(self):
        root = self.path("perm")
        write_tree(root, files("in/a/b/c/x.txt", "in/top.txt"))
        os.chmod(os.path.join(root, "in", "a", "b", "c"), 0)
        os.chmod(self.tmp, 0o755)
        # As root every folder is readable: the builder then runs as nobody.
        user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.geteuid() == 0 else []
        result = subprocess.run(user + [MAKE_SFX, self.stub, os.path.join(root, "in"), "/dev/null/out.exe"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("cannot list the folder %s: Permission denied" % os.path.join(root, "in", "a", "b", "c"),
                      result.stderr)

    def test_a_special_file_is_refused_by_name(self):
        root = self.path("fifo")
        write_tree(root, files("a.txt"))
        os.mkfifo(os.path.join(root, "pipe"))
        self.assert_refused(root, [os.path.join(root, "pipe"), "neither a file nor a folder"])


class SelfEatingInputs(BuilderTestCase):
    def test_output_that_is_the_input_is_refused_by_any_path(self):
        source = self.sample_zip()
        with open(source, "rb") as f:
            before = f.read()
        os.link(source, self.path("second-name.zip"))
        os.symlink(source, self.path("link.zip"))
        for output in (source, self.path("second-name.zip"), self.path("link.zip"),
                       self.path(".", "sample.zip")):
            with self.subTest(output):
                result = run_make_sfx(self.stub, source, output)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("is the input", result.stderr)
                self.assertIn("Give OUTPUT another name", result.stderr)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_output_inside_the_input_folder_is_left_out(self):
        root = self.sample_folder()
        output = os.path.join(root, "sub", "setup.exe")
        listings = []
        for _ in range(2):
            result = run_make_sfx(self.stub, root, output)
            self.assertEqual(result.returncode, 0, result.stderr)
            with zipfile.ZipFile(output) as z:
                listings.append(z.namelist())
        self.assertNotIn("sub/setup.exe", listings[1])
        self.assertEqual(listings[0], listings[1])

    def test_a_spanned_set_inside_the_input_folder_is_left_out(self):
        root = self.sample_folder()
        output = os.path.join(root, "dist", "SETUP.EXE")
        os.makedirs(os.path.dirname(output))
        said = []
        for _ in range(2):
            result = run_make_sfx("--volume-size", str(os.path.getsize(self.stub) + 3072), self.stub, root,
                                  output)
            self.assertEqual(result.returncode, 0, result.stderr)
            said.append(result.stdout.splitlines()[0])
        self.assertIn("(10 entries)", said[0])
        self.assertEqual(said[0], said[1], "the second build packs the first one's disks")


class SymbolicLinks(BuilderTestCase):
    def linked_tree(self):
        root = self.path("linked")
        write_tree(root, {"docs/a.txt": b"a\n", "docs/deep/b.txt": b"b\n", "file.txt": b"f\n"})
        os.symlink("docs", os.path.join(root, "docs-link"))
        os.symlink("file.txt", os.path.join(root, "file-link.txt"))
        return root

    def test_links_are_followed_as_zip_r_does(self):
        root = self.linked_tree()
        with zipfile.ZipFile(self.build(root)) as z:
            contents = {n: z.read(n) for n in z.namelist()}
        self.assertEqual(contents, {
            "docs/": b"", "docs/a.txt": b"a\n", "docs/deep/": b"", "docs/deep/b.txt": b"b\n",
            "docs-link/": b"", "docs-link/a.txt": b"a\n", "docs-link/deep/": b"",
            "docs-link/deep/b.txt": b"b\n", "file-link.txt": b"f\n", "file.txt": b"f\n"})

    def test_a_link_outside_the_input_is_packed_and_named_in_a_warning(self):
        root = self.linked_tree()
        write_tree(self.path("elsewhere"), {"secret.txt": b"s\n"})
        os.symlink(self.path("elsewhere", "secret.txt"), os.path.join(root, "outside.txt"))
        result = run_make_sfx(self.stub, root, self.path("out.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: the symbolic link %s leads outside the input folder"
                      % os.path.join(root, "outside.txt"), result.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.read("outside.txt"), b"s\n")
        quiet = run_make_sfx(self.stub, self.path("linked", "docs"), self.path("quiet.exe"))
        self.assertEqual(quiet.stderr, "", "links inside the folder give no warning")

    def test_broken_links_and_loops_are_refused_by_name(self):
        cases = [  # what, (link name, target), fragments
            ("dangling", ("gone.txt", "no-such-file"), ["1 broken symbolic link", "gone.txt"]),
            ("a link to itself", ("self", "self"), ["1 broken symbolic link", "self"]),
            ("a loop through a folder", ("docs/deep/up", ".."), ["docs/deep/up", "(a loop)"]),
        ]
        for what, (link, target), fragments in cases:
            with self.subTest(what):
                root = self.linked_tree()
                os.symlink(target, os.path.join(root, link))
                self.assert_refused(root, fragments)
                subprocess.run(["rm", "-rf", root], check=True)


if __name__ == "__main__":
    unittest.main()
