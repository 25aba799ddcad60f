"""make-sfx --volume-size: the spanned sets it writes. Each set is read back here by its
central directory the way a spanning zip reader does, and checked against what the stub
needs: the spanning marker first on disk 1, every record signature, local header (with its
name, extra field and encryption header), data descriptor and central record whole on one
volume, entry data going on at the start of the next volume, the part of an entry that ends
on a later volume a multiple of 4 bytes long (so a walk that passes the entry over finds the
next header by its 4-byte steps), no disk over the volume size, and files identical to the
originals. Split sets of Info-ZIP zip -s are refused."""

import hashlib
import hmac
import os
import random
import re
import shutil
import struct
import subprocess
import unittest
import zlib

from test_make_sfx import (BuilderTestCase, MAKE_SFX, STUBS, raw_zip, read_tree, run_make_sfx,
                           write_tree, zip_crypt_decrypt)
from sfxfile import CF_SPANNED, CF_VOLUMES_EXE, SfxFile

SIG_LOCAL, SIG_CENTRAL, SIG_END, SIG_DESCRIPTOR = 0x04034B50, 0x02014B50, 0x06054B50, 0x08074B50
MARKER = struct.pack("<I", SIG_DESCRIPTOR)
LOCAL_SIZE, CENTRAL_SIZE, END_SIZE, DESCRIPTOR_SIZE, CRYPT_HEADER = 30, 46, 22, 16, 12
SPLIT_TEXT = "one part of a split or spanned archive"


class SetReader:
    """Reads a spanned set back, failing on anything the stub could not read."""

    def __init__(self, test, volumes, password=None):
        self.test, self.volumes, self.password = test, volumes, password
        self.continued = 0  # entries whose data goes on onto another volume

    def whole(self, disk, offset, size, what):
        volume = self.volumes[disk]
        self.test.assertLessEqual(offset + size, len(volume),
                                  f"{what} is cut at the end of disk {disk + 1}")
        return volume[offset:offset + size]

    def end_record(self):
        last = self.volumes[-1]
        at = last.rfind(struct.pack("<I", SIG_END))
        fields = struct.unpack("<IHHHHIIH", last[at:at + END_SIZE])
        self.test.assertEqual(at + END_SIZE + fields[7], len(last), "the end record ends the set")
        self.test.assertEqual(fields[1], len(self.volumes) - 1, "number of this disk")
        return fields

    def central_records(self):
        _, _, disk, on_disk, total, _, offset, _ = self.end_record()
        records = []
        while len(records) < total:
            if offset == len(self.volumes[disk]):
                disk, offset = disk + 1, 0
            head = self.whole(disk, offset, CENTRAL_SIZE, "a central record")
            self.test.assertEqual(struct.unpack("<I", head[:4])[0], SIG_CENTRAL)
            n, e, c = struct.unpack("<HHH", head[28:34])
            record = self.whole(disk, offset, CENTRAL_SIZE + n + e + c, "a central record")
            records.append((disk, record))
            offset += len(record)
        self.test.assertEqual(sum(1 for d, _ in records if d == len(self.volumes) - 1), on_disk)
        return [r for _, r in records]

    def entry(self, central):
        flags, method = struct.unpack("<HH", central[8:12])
        crc, size = struct.unpack("<II", central[16:24])
        n = struct.unpack("<H", central[28:30])[0]
        disk, offset = struct.unpack("<H", central[34:36])[0], struct.unpack("<I", central[42:46])[0]
        name = central[CENTRAL_SIZE:CENTRAL_SIZE + n].decode()
        local = self.whole(disk, offset, LOCAL_SIZE, f"the local header of {name}")
        self.test.assertEqual(struct.unpack("<I", local[:4])[0], SIG_LOCAL, name)
        ln, le = struct.unpack("<HH", local[26:30])
        crypt = CRYPT_HEADER if flags & 1 else 0
        code = 0
        if method == 99:  # WinZip AES: salt and verifier lead, the code follows, both whole
            extra = self.whole(disk, offset, LOCAL_SIZE + ln + le, name)[LOCAL_SIZE + ln:]
            crypt, code = 4 * (extra[8] + 1) + 2, 10
        head = self.whole(disk, offset, LOCAL_SIZE + ln + le + crypt,
                          f"the head of {name} (name, extra field, encryption header)")
        data, at, left = bytearray(head[LOCAL_SIZE + ln + le:]), offset + len(head), size - crypt - code
        ends_on = disk
        while left:
            if at == len(self.volumes[disk]):
                disk, at = disk + 1, 0
            piece = self.volumes[disk][at:at + left]
            data += piece
            at, left = at + len(piece), left - len(piece)
        tail = 0
        if code:
            if at == len(self.volumes[disk]):
                disk, at = disk + 1, 0
            data += self.whole(disk, at, code, f"the authentication code of {name}")
            at, tail = at + code, code
        if flags & 8:
            if at == len(self.volumes[disk]):
                disk, at = disk + 1, 0
            descriptor = self.whole(disk, at, DESCRIPTOR_SIZE, f"the descriptor of {name}")
            self.test.assertEqual(struct.unpack("<I", descriptor[:4])[0], SIG_DESCRIPTOR)
            at, tail = at + DESCRIPTOR_SIZE, DESCRIPTOR_SIZE
        if disk != ends_on:
            self.continued += 1
            self.test.assertEqual(at % 4, 0, f"the rest of {name} on disk {disk + 1} is out of "
                                  "step with the walk's 4-byte steps")
        data = bytes(data)
        if method == 99:
            return name, aes_authenticated(self.test, self.password, data, crypt - 2, name)
        if crypt:
            data = zip_crypt_decrypt(self.password, data)[CRYPT_HEADER:]
        if method == 8:
            data = zlib.decompress(data, -15)
        self.test.assertEqual(zlib.crc32(data), crc, name)
        return name, data

    def files(self):
        return dict(self.entry(record) for record in self.central_records())


def aes_authenticated(test, password, data, salt_size, name):
    """Checks an AES entry's verifier and code (HMAC-SHA1 over the encrypted data, which
    proves the pieces were joined right); answers the encrypted data."""
    key = 2 * salt_size
    derived = hashlib.pbkdf2_hmac("sha1", password, data[:salt_size], 1000, 2 * key + 2)
    test.assertEqual(data[salt_size:salt_size + 2], derived[2 * key:], name)
    body = data[salt_size + 2:-10]
    test.assertEqual(hmac.new(derived[key:2 * key], body, "sha1").digest()[:10], data[-10:], name)
    return body


class SpannedSetTests(BuilderTestCase):
    def folder(self):
        root = self.path("tree")
        rng = random.Random(11)
        self.files = {
            "noise.bin": rng.randbytes(90000),
            "text/lines.txt": "".join(f"line {i}\n" for i in range(9000)).encode(),
            "text/small.txt": b"small",
            "zero.txt": b"",
            "more/noise2.bin": rng.randbytes(12345),
        }
        write_tree(root, self.files)
        return root

    def make_set(self, source, size, *options, name="SETUP.EXE", stdin=b""):
        out = self.path("set-%d" % len(os.listdir(self.tmp)))
        result = subprocess.run([MAKE_SFX, "--volume-size", str(size), *options, self.stub, source,
                                 os.path.join(out, name)], input=stdin, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return out, result.stdout.decode()

    def check_set(self, out, stdout, size, named_exe, name="SETUP.EXE", password=None):
        """Checks the disks, the printed labels and the program; answers the files."""
        disks = sorted(os.listdir(out), key=lambda d: int(d[4:]))
        self.assertEqual(disks, ["disk%d" % (i + 1) for i in range(len(disks))])
        labels = re.findall(r'disk (\d+), label "([^"]*)"', stdout)
        self.assertEqual(labels, [(str(i + 1), "PKBACK# %03d" % (i + 1)) for i in range(len(disks))])
        volume_name = name.rsplit(".", 1)[0] + (".EXE" if named_exe else ".ZIP")
        for disk in disks:
            held = sum(os.path.getsize(os.path.join(out, disk, f))
                       for f in os.listdir(os.path.join(out, disk)))
            self.assertLessEqual(held, size, f"{disk} holds more than a disk")
        program = SfxFile(os.path.join(out, "disk1", name))
        flags = program.get_field("flags")
        self.assertEqual(flags & (CF_SPANNED | CF_VOLUMES_EXE),
                         CF_SPANNED | (CF_VOLUMES_EXE if named_exe else 0))
        self.assertEqual(program.get_field("eocd_offset"), 0, "no end record on disk 1 to probe")
        self.assertEqual(program.compute_crc(), program.get_field("header_crc"))
        # The text block (and the first volume) follow the stub's image, outside it.
        stub = SfxFile(self.stub)
        self.assertEqual(program.sections(), stub.sections())
        self.assertEqual(program.get_field("text_block_offset"), len(stub.data))
        start = program.get_field("archive_start")
        volumes = []
        for disk in disks:
            with open(os.path.join(out, disk, volume_name), "rb") as f:
                volumes.append(f.read())
        if named_exe:
            self.assertEqual(os.listdir(os.path.join(out, "disk1")), [name])
            self.assertEqual(len(volumes[0]), len(program.data), "the first volume ends the file")
            self.assertEqual(volumes[0][start:start + 4], MARKER)
        else:
            self.assertEqual(sorted(os.listdir(os.path.join(out, "disk1"))),
                             sorted([name, volume_name]))
            self.assertEqual(volumes[0][:4], MARKER)
            self.assertEqual(len(program.data), start, "the program ends with its text block")
        reader = SetReader(self, volumes, password)
        return reader.files(), reader, len(disks)

    def test_sets_unpack_to_the_originals(self):
        source = self.folder()
        stub_size = os.path.getsize(self.stub)
        for named_exe in (False, True):
            # Disk 1 holds the program and a little, some, much of the archive.
            for size in (stub_size + 2112, stub_size + 4096, stub_size + 9223):
                with self.subTest(named_exe=named_exe, size=size):
                    options = ("--volumes-exe",) if named_exe else ()
                    out, stdout = self.make_set(source, size, *options)
                    files, reader, disks = self.check_set(out, stdout, size, named_exe)
                    self.assertGreaterEqual(disks, 3)
                    self.assertGreater(reader.continued, 0, "some entry must go on onto a later disk")
                    expected = {k: v for k, v in read_tree(source).items() if v is not None}
                    self.assertEqual({k: v for k, v in files.items() if not k.endswith("/")},
                                     expected)

    def test_every_cut_keeps_heads_descriptors_and_steps_whole(self):
        """Volume sizes a few bytes apart move every cut across every kind of record."""
        rng = random.Random(5)
        entries = [{"name": "d%d.bin" % i, "data": rng.randbytes(300 + 37 * i),
                    "flags": 8 if i % 2 else 0, "descriptor": "signed" if i % 2 else None,
                    "extra": b"\x99\x99\x04\x00abcd" if i % 3 == 0 else b""}
                   for i in range(8)]
        archive = self.path("descriptors.zip")
        with open(archive, "wb") as f:
            f.write(raw_zip(entries))
        program_size = os.path.getsize(self.build(archive, name="plain.exe"))
        for size in range(program_size + 700, program_size + 760, 3):
            with self.subTest(size=size):
                out, stdout = self.make_set(archive, size, "--volumes-exe")
                files, _, _ = self.check_set(out, stdout, size, True)
                self.assertEqual(files, {e["name"]: e["data"] for e in entries})

    def password_file(self):
        password = self.path("password.txt")
        with open(password, "wb") as f:
            f.write(b"spanned secret\n")
        return password

    def test_encryption_headers_stay_whole(self):
        source = self.folder()
        password = self.password_file()
        # Disk 1 ends soon after the program: encryption headers meet the first cuts.
        stub_size = os.path.getsize(self.stub)
        for size in (stub_size + 1500, stub_size + 3700):
            with self.subTest(size=size):
                out, stdout = self.make_set(source, size, "--encrypt=zipcrypto", "--password-file",
                                            password)
                files, _, _ = self.check_set(out, stdout, size, False, password=b"spanned secret")
                self.assertEqual(files["noise.bin"], self.files["noise.bin"])

    def test_aes_salts_and_codes_stay_whole(self):
        source = self.folder()
        password = self.password_file()
        stub_size = os.path.getsize(self.stub)
        for size in range(stub_size + 1500, stub_size + 1560, 7):
            with self.subTest(size=size):
                out, stdout = self.make_set(source, size, "--encrypt", "--password-file", password)
                files, _, _ = self.check_set(out, stdout, size, False, password=b"spanned secret")
                self.assertEqual({n for n in files if not n.endswith("/")}, set(self.files))

    def test_a_lower_case_name_gives_the_volume_name_the_stub_forms(self):
        out, stdout = self.make_set(self.folder(), os.path.getsize(self.stub) + 2112, name="setup.exe")
        self.assertIn("disk1/setup.ZIP", stdout)
        self.assertTrue(os.path.exists(os.path.join(out, "disk2", "setup.ZIP")))


    def test_a_smaller_rebuild_removes_the_volumes_of_the_earlier_set_it_does_not_use(self):
        source = self.folder()
        write_tree(source, {"big.bin": random.Random(3).randbytes(400000)})
        stub_size = os.path.getsize(self.stub)
        out = self.path("rebuilt")

        def build(size, *options):
            result = subprocess.run([MAKE_SFX, "--volume-size", str(size), *options, self.stub,
                                     source, os.path.join(out, "SETUP.EXE")], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            return result.stdout.decode()

        build(stub_size + 2112, "--volumes-exe")  # many disks, .EXE volumes
        earlier = len(os.listdir(out))
        with open(os.path.join(out, "disk%d" % earlier, "notes.txt"), "wb") as f:
            f.write(b"not the builder's")
        size = stub_size + 400000
        stdout = build(size)
        disks = len(re.findall(r"disk \d+, label", stdout))
        self.assertLess(disks + 1, earlier, "the rebuild must make fewer disks")
        self.assertIn("removed the volumes in disk%d to disk%d" % (disks + 1, earlier), stdout)
        self.assertEqual(os.listdir(os.path.join(out, "disk%d" % earlier)), ["notes.txt"])
        shutil.rmtree(os.path.join(out, "disk%d" % earlier))
        # Only the new set is left, with no volume of the other form beside its own.
        files, _, count = self.check_set(out, stdout, size, False)
        self.assertEqual(count, disks)
        for disk in range(2, disks + 1):
            self.assertEqual(os.listdir(os.path.join(out, "disk%d" % disk)), ["SETUP.ZIP"])
        self.assertEqual(files["big.bin"], random.Random(3).randbytes(400000))


class SpanRefusalTests(BuilderTestCase):
    def refused(self, *args, code=1):
        result = run_make_sfx(*args)
        self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        self.assertFalse(os.path.exists(self.path("out")), "nothing is written")
        return result.stderr

    def test_info_zip_split_sets_are_refused(self):
        source = self.path("src")
        os.makedirs(source)
        with open(os.path.join(source, "noise.bin"), "wb") as f:
            f.write(random.Random(2).randbytes(200000))
        subprocess.run(["zip", "-q", "-s", "64k", "-r", self.path("split.zip"), "."], cwd=source,
                       check=True, timeout=60)
        for part in ("split.zip", "split.z01"):
            with self.subTest(part=part):
                why = self.refused(self.stub, self.path(part), self.path("out", "SETUP.EXE"))
                self.assertIn(SPLIT_TEXT, why)
                self.assertIn("--volume-size", why)

    def test_unusable_sizes_and_names_are_refused(self):
        archive = self.path("a.zip")
        with open(archive, "wb") as f:
            f.write(raw_zip([{"name": "a.txt", "data": b"x" * 5000}]))
        out = self.path("out", "SETUP.EXE")
        cases = [
            (("--volume-size", "1400q"), 2, "--volume-size takes a size"),
            (("--volume-size", "0"), 2, "--volume-size takes a size"),
            (("--volume-size", "20k"), 1, "disk 1 holds the self-extractor"),
            (("--volume-size", "1m", "--volumes-exe"), 1, "must end in .exe"),
        ]
        for options, code, text in cases:
            with self.subTest(options=options):
                target = out if "--volumes-exe" not in options else self.path("out", "SETUP.BIN")
                self.assertIn(text, self.refused(*options, self.stub, archive, target, code=code))

    def test_a_record_larger_than_a_disk_is_refused(self):
        archive = self.path("a.zip")
        with open(archive, "wb") as f:
            f.write(raw_zip([{"name": "a.txt", "data": b"x", "extra": b"\x99\x99\xf0\xff" + bytes(0xFFF0)}]))
        disk = os.path.getsize(self.stub) + 2112  # the smallest disk that holds the stub
        record = 30 + len("a.txt") + 4 + 0xFFF0  # the largest local header a name allows
        if record <= disk:
            # A stub of more than 63 KiB makes every disk hold the largest local header.
            self.skipTest("no local header is larger than a disk of this %d-byte stub"
                          % os.path.getsize(self.stub))
        why = self.refused("--volume-size", str(disk), self.stub, archive, self.path("out", "S.EXE"))
        self.assertIn('the local header of "a.txt" takes', why)


for _base in (SpannedSetTests, SpanRefusalTests):
    for _arch, _path in STUBS.items():
        _name = f"{_base.__name__}_{_arch}"
        globals()[_name] = type(_name, (_base,), {"arch": _arch, "stub": _path})
    del globals()[_base.__name__]
del BuilderTestCase

if __name__ == "__main__":
    unittest.main()
