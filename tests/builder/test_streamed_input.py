"""Archives as the everyday tools write them, streamed ones included (CRC and sizes in a
data descriptor after the data, Zip64 framing of small archives): make-sfx rewrites them
into the form the stub walks, keeps every byte of entry data, and refuses only what the
stub cannot unpack, naming the entry."""

import os
import struct
import subprocess
import unittest
import zipfile

from test_make_sfx import (BuilderTestCase, FLAG_DESCRIPTOR, SIG_CENTRAL, SIG_LOCAL, raw_zip,
                           read_tree, write_tree)

FLAG_ENCRYPTED = 0x1
EXTRA_ZIP64 = 0x0001

# Python's zipfile packing the current folder to TARGET; to a pipe it streams.
PYTHON_ZIP = ("import os, sys, zipfile\n"
              "z = zipfile.ZipFile(TARGET, 'w', zipfile.ZIP_DEFLATED)\n"
              "for d, dirs, files in sorted(os.walk('.')):\n"
              "    dirs.sort()\n"
              "    for f in sorted(files): z.write(os.path.join(d, f))\n"
              "z.comment = b'made by zipfile'\n"
              "z.close()\n")

# Each: what, shell command run in the source folder (OUT: the archive), the comment it
# leaves, whether it packs the folder (else one entry "-" holding STDIN_TEXT).
STDIN_TEXT = b"from standard input\n"
TOOL_CASES = [
    ("zip from files", "zip -qr OUT .", b"", True),
    ("zip to a pipe", "zip -qr - . | cat > OUT", b"", True),
    ("zip reading standard input (Zip64 framing)", "printf 'from standard input\\n' | zip -q > OUT",
     b"", False),
    ("zip from standard input to a pipe", "printf 'from standard input\\n' | zip -q - - | cat > OUT",
     b"", False),
    ("Python zipfile to a file", "python3 -c \"$PY\" ", b"made by zipfile", True),
    ("Python zipfile to a pipe", "python3 -c \"$PY\" | cat > OUT", b"made by zipfile", True),
    ("bsdtar", "bsdtar -a -cf OUT .", b"", True),
]


def entries_as_stored(path):
    """{name: (flag bits, raw stored bytes)} read through each local header."""
    found = {}
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            name_length, extra_length = struct.unpack_from("<HH", local, 26)
            f.seek(info.header_offset + 30 + name_length + extra_length)
            found[info.filename] = (info.flag_bits, f.read(info.compress_size))
    return found


def extra_ids(extra):
    ids, at = [], 0
    while at + 4 <= len(extra):
        block_id, size = struct.unpack_from("<HH", extra, at)
        ids.append(block_id)
        at += 4 + size
    return ids


class StreamedInputTests(BuilderTestCase):
    def source_folder(self):
        root = self.path("src")
        files = {"a.txt": b"hello\n", "sub/numbers.txt": b"".join(b"%d\n" % i for i in range(5000)),
                 "sub/empty.txt": b""}
        write_tree(root, files)
        return root

    def run_tool(self, command, root, archive, python_target):
        env = dict(os.environ, PY=PYTHON_ZIP.replace("TARGET", python_target))
        done = subprocess.run(["sh", "-c", command.replace("OUT", archive)], cwd=root, env=env,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr.decode())

    def assert_plain_form(self, output):
        """What the stub walks: CRC and sizes in every local header, no Zip64 anywhere."""
        with open(output, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(output) as z:
            for info in z.infolist():
                sig, needed, flags, _, _, _, crc, csize, usize, nlen, xlen = struct.unpack_from(
                    "<IHHHHHIIIHH", data, info.header_offset)
                self.assertEqual(sig, SIG_LOCAL, info.filename)
                self.assertEqual((crc, csize, usize), (info.CRC, info.compress_size, info.file_size),
                                 f"{info.filename}: the local header must carry CRC and sizes")
                local_extra = data[info.header_offset + 30 + nlen:info.header_offset + 30 + nlen + xlen]
                self.assertNotIn(EXTRA_ZIP64, extra_ids(local_extra) + extra_ids(info.extra),
                                 info.filename)
                self.assertNotEqual(needed, 45, f"{info.filename} still needs Zip64")
        self.assertNotIn(b"PK\x06\x06", data[-200:], "a Zip64 end record is left")

    def test_archives_from_everyday_tools_are_accepted_unchanged_in_their_data(self):
        root = self.source_folder()
        for what, command, comment, packs_folder in TOOL_CASES:
            with self.subTest(what):
                slug = what.replace(" ", "_").replace("(", "").replace(")", "")
                archive = self.path(slug + ".zip")
                target = f"sys.stdout.buffer" if "| cat" in command else repr(archive)
                self.run_tool(command, root, archive, target)
                output = self.build(archive, name=slug + ".exe")
                self.assert_tools_accept(output)
                self.assert_plain_form(output)
                unpacked = {k: v for k, v in self.unzip_to(output, self.path(slug)).items()
                            if v is not None}
                expected = ({k: v for k, v in read_tree(root).items() if v is not None}
                            if packs_folder else {"-": STDIN_TEXT})
                self.assertEqual(unpacked, expected)
                before, after = entries_as_stored(archive), entries_as_stored(output)
                self.assertEqual({k: v[1] for k, v in after.items()},
                                 {k: v[1] for k, v in before.items()}, "entry data changed")
                with zipfile.ZipFile(output) as z:
                    self.assertEqual(z.comment, comment)

    def test_streamed_encrypted_entries_keep_their_password_check(self):
        # With bit 3 the check byte is the time's high byte: the bit must stay, with a
        # descriptor the stub passes over, or the right password would be refused.
        root = self.source_folder()
        archive = self.path("enc.zip")
        self.run_tool("zip -qr -e -P secret - . | cat > OUT", root, archive, "")
        output = self.build(archive)
        for name, (flags, _) in entries_as_stored(output).items():
            if not name.endswith("/"):
                self.assertEqual(flags & (FLAG_ENCRYPTED | FLAG_DESCRIPTOR),
                                 FLAG_ENCRYPTED | FLAG_DESCRIPTOR, name)
        self.assert_plain_form(output)
        done = subprocess.run(["unzip", "-q", "-P", "secret", output, "-d", self.path("x")],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual({k: v for k, v in read_tree(self.path("x")).items() if v is not None},
                         {k: v for k, v in read_tree(root).items() if v is not None})

    def test_hand_made_framings_are_rewritten(self):
        small_zip64 = struct.pack("<HHQQ", EXTRA_ZIP64, 16, 4, 4)
        cases = [  # what, archive
            ("sizes only in the descriptor",
             raw_zip([dict(name="s.txt", data=b"abc", flags=FLAG_DESCRIPTOR, descriptor="signed",
                           local_crc_sizes=(0, 0, 0)), dict(name="t.txt", data=b"next")])),
            ("sizes only in an unsigned descriptor",
             raw_zip([dict(name="u.txt", data=b"abc", flags=FLAG_DESCRIPTOR, descriptor="unsigned",
                           local_crc_sizes=(0, 0, 0)), dict(name="v.txt", data=b"next")])),
            ("sizes in the local header and an unsigned descriptor",
             raw_zip([dict(name="d.txt", data=b"abc", flags=FLAG_DESCRIPTOR, descriptor="unsigned"),
                      dict(name="e.txt", data=b"e")])),
            ("Zip64 extra field with small values",
             raw_zip([dict(name="big.bin", data=b"data", extra=small_zip64)])),
            ("Zip64 end record", raw_zip([dict(name="a", data=b"a")], zip64_end=True)),
        ]
        for what, archive in cases:
            with self.subTest(what):
                source = self.path("input.zip")
                with open(source, "wb") as f:
                    f.write(archive)
                output = self.build(source)
                self.assert_tools_accept(output)
                self.assert_plain_form(output)
                with zipfile.ZipFile(source) as before, zipfile.ZipFile(output) as after:
                    self.assertEqual([(i.filename, after.read(i)) for i in after.infolist()],
                                     [(i.filename, before.read(i)) for i in before.infolist()])

    def test_what_the_stub_cannot_unpack_is_refused_by_entry(self):
        streamed_method = raw_zip([dict(name="bz.bin", data=b"xxxx", method=12,
                                        flags=FLAG_DESCRIPTOR, descriptor="signed",
                                        local_crc_sizes=(0, 0, 0))])
        cases = [  # what, archive, fragments of the message
            ("a streamed entry of method 12", streamed_method, ['"bz.bin": BZip2 (method 12)']),
            ("a streamed entry with a 201-byte name",
             raw_zip([dict(name="n" * 201, data=b"x", flags=FLAG_DESCRIPTOR, descriptor="signed",
                           local_crc_sizes=(0, 0, 0))]), ["n" * 201, "name is 201 bytes"]),
            ("no entries, Zip64 framed", raw_zip([], zip64_end=True), ["no entries"]),
        ]
        for what, archive, fragments in cases:
            with self.subTest(what):
                source = self.path("input.zip")
                with open(source, "wb") as f:
                    f.write(archive)
                self.assert_refused(source, fragments)


if __name__ == "__main__":
    unittest.main()
