"""Names outside ASCII: whatever tool wrote the archive, make-sfx stores a name that is
UTF-8 with flag bit 11 in its local and its central header, the name's bytes unchanged,
so the stub reads it as UTF-8; other names keep their bytes and flags (the stub reads them
in the ANSI code page), and the extra fields stay as they were."""

import os
import struct
import subprocess
import unittest
import zipfile
import zlib

from test_make_sfx import STUBS, BuilderTestCase, raw_zip, write_tree
from test_streamed_input import PYTHON_ZIP

FLAG_ENCRYPTED = 0x1
FLAG_UTF8 = 0x800
EXTRA_UNICODE_PATH = 0x7075
EXTRA_TIMESTAMP = 0x5455
PASSWORD = "secret"

FILES = {
    "résumé.txt": "curriculum vitæ\n".encode(),
    "日本語.txt": "日本語のテキスト\n".encode(),
    "Папка/файл.txt": "текст в папке\n".encode(),
    "plain.txt": b"plain ASCII\n",
}
FOLDERS = {"Папка/"}

# Each: what, shell command run in the source folder (OUT: the archive; None: make-sfx packs
# the folder itself), make-sfx options, the password of the entries (or None).
TOOL_CASES = [
    ("make-sfx from the folder", None, [], None),
    ("make-sfx encrypting the folder", None, ["--encrypt=zipcrypto", "--password-file", "PASSFILE"],
     PASSWORD),
    ("zip from files", "zip -qr OUT .", [], None),
    ("zip to standard output", "zip -qr - . | cat > OUT", [], None),
    ("zip encrypting", "zip -qr -e -P " + PASSWORD + " OUT .", [], PASSWORD),
    ("Python zipfile to a file", "python3 -c \"$PY\"", [], None),
    ("Python zipfile to a pipe", "python3 -c \"$PY\" | cat > OUT", [], None),
    ("bsdtar", "bsdtar -a -cf OUT .", [], None),
]


def headers(path):
    """Every entry as its local and its central header store it: a list of dicts with the
    flags, raw name and extra field of each."""
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        at, count = z.start_dir, len(z.infolist())
    found = []
    for _ in range(count):
        sig, flags, nlen, xlen, clen, local = struct.unpack_from("<I4xH18xHHH8xI", data, at)
        assert sig == 0x02014B50, "no central header at %d" % at
        name = data[at + 46:at + 46 + nlen]
        extra = data[at + 46 + nlen:at + 46 + nlen + xlen]
        at += 46 + nlen + xlen + clen
        lsig, lflags, lnlen, lxlen = struct.unpack_from("<I2xH18xHH", data, local)
        assert lsig == 0x04034B50, "no local header at %d" % local
        found.append(dict(name=name, flags=flags, extra=extra,
                          local_name=data[local + 30:local + 30 + lnlen], local_flags=lflags,
                          local_extra=data[local + 30 + lnlen:local + 30 + lnlen + lxlen]))
    return found


def unicode_path(stored, name):
    """Info-ZIP's Unicode Path extra field: version 1, CRC-32 of the stored name, the name."""
    body = struct.pack("<BI", 1, zlib.crc32(stored)) + name.encode()
    return struct.pack("<HH", EXTRA_UNICODE_PATH, len(body)) + body


class NameTests(BuilderTestCase):
    def source_folder(self):
        root = self.path("src")
        write_tree(root, FILES)
        return root

    def make_input(self, command, root, slug):
        if command is None:
            return root
        archive = self.path(slug + ".zip")
        target = "sys.stdout.buffer" if "| cat" in command else repr(archive)
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   PY=PYTHON_ZIP.replace("TARGET", target))
        done = subprocess.run(["sh", "-c", command.replace("OUT", archive)], cwd=root, env=env,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return archive

    def test_names_from_every_tool_are_stored_as_flagged_utf8(self):
        root = self.source_folder()
        with open(self.path("password.txt"), "w") as f:
            f.write(PASSWORD + "\n")
        expected = {name.encode() for name in FILES} | {name.encode() for name in FOLDERS}
        for what, command, options, password in TOOL_CASES:
            with self.subTest(what):
                slug = what.replace(" ", "_")
                source = self.make_input(command, root, slug)
                options = [self.path("password.txt") if o == "PASSFILE" else o for o in options]
                output = self.build(source, *options, name=slug + ".exe")
                self.assert_tools_accept_with(output, password)
                stored = headers(output)
                names = set()
                for entry in stored:
                    name = entry["name"]
                    self.assertEqual(entry["local_name"], name)
                    bit = FLAG_UTF8 if any(b >= 0x80 for b in name) else 0
                    self.assertEqual((entry["flags"] & FLAG_UTF8, entry["local_flags"] & FLAG_UTF8),
                                     (bit, bit), name.decode())
                    if name != b"./":  # bsdtar's entry for the folder itself
                        names.add(name[2:] if name.startswith(b"./") else name)
                self.assertLessEqual(names, expected)
                self.assertEqual({n for n in names if not n.endswith(b"/")},
                                 {name.encode() for name in FILES})
                with zipfile.ZipFile(output) as z:
                    unpacked = {i.filename.removeprefix("./"): z.read(i, pwd=password and password.encode())
                                for i in z.infolist() if not i.is_dir()}
                self.assertEqual(unpacked, FILES)

    def assert_tools_accept_with(self, output, password):
        if password is None:
            self.assert_tools_accept(output)
            return
        done = subprocess.run(["unzip", "-t", "-P", password, output], capture_output=True,
                              text=True, errors="replace")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_other_names_and_every_extra_field_stay_as_they_were(self):
        cp437 = b"caf\x82.txt"         # "café.txt" in code page 437: not UTF-8
        lookalike = b"\xc3\xa9t\xc3\xa9.txt"  # "├⌐t├⌐.txt" in code page 437, "été.txt" in UTF-8
        stamp = struct.pack("<HHBI", EXTRA_TIMESTAMP, 5, 1, 1600000000)
        cases = [  # what, stored name, flags, extra field, flagged afterwards
            ("a name in code page 437", cp437, 0, b"", False),
            ("the same with a Unicode Path field", cp437, 0, unicode_path(cp437, "café.txt"), False),
            ("UTF-8 with a Unicode Path field that agrees", "été.txt".encode(), 0,
             unicode_path("été.txt".encode(), "été.txt"), True),
            ("UTF-8 bytes a Unicode Path field names otherwise", lookalike, 0,
             unicode_path(lookalike, "├⌐t├⌐.txt"), False),
            ("UTF-8 with a time stamp field", "naïve.txt".encode(), 0, stamp, True),
            ("UTF-8 flagged already", "übrig.txt".encode(), FLAG_UTF8, b"", True),
            ("ASCII", b"ascii.txt", 0, stamp, False),
        ]
        source = self.path("names.zip")
        with open(source, "wb") as f:
            f.write(raw_zip([dict(name=name, data=b"entry %d\n" % i, flags=flags, extra=extra)
                             for i, (_, name, flags, extra, _) in enumerate(cases)]))
        output = self.build(source)
        self.assert_tools_accept(output)
        for (what, name, flags, extra, flagged), entry in zip(cases, headers(output)):
            with self.subTest(what):
                self.assertEqual((entry["name"], entry["local_name"]), (name, name))
                self.assertEqual((entry["extra"], entry["local_extra"]), (extra, extra))
                expected = flags | (FLAG_UTF8 if flagged else 0)
                self.assertEqual((entry["flags"], entry["local_flags"]), (expected, expected))
        with zipfile.ZipFile(source) as before, zipfile.ZipFile(output) as after:
            self.assertEqual([after.read(i) for i in after.infolist()],
                             [before.read(i) for i in before.infolist()])

    def test_names_that_cannot_be_read_as_flagged_are_refused(self):
        folder = self.path("folder")
        os.makedirs(folder)
        os.close(os.open(os.path.join(folder.encode(), b"caf\xe9.txt"), os.O_CREAT | os.O_WRONLY))
        archive = self.path("flagged.zip")
        with open(archive, "wb") as f:
            f.write(raw_zip([dict(name="ok.txt", data=b"ok"),
                             dict(name=b"bad\xe9.txt", data=b"bad", flags=FLAG_UTF8)]))
        cases = [  # what, input, fragments of the message
            ("a file name in Latin-1", folder, ['caf\\xE9.txt"', "not valid UTF-8"]),
            ("a flagged name in Latin-1", archive, ['"bad\\xE9.txt"', "not UTF-8"]),
        ]
        for what, source, fragments in cases:
            with self.subTest(what):
                self.assert_refused(source, fragments)


if __name__ == "__main__":
    unittest.main()
