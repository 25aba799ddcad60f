"""Archives no writer makes, the unattended runs that check what the self-extractor does
with them, and the self-extractor's texts that more than one test module checks. The
archives are written field by field, since the standard library's zipfile would not keep
such names, flags and sizes as given."""

import os
import struct
import zipfile
import zlib

import winetest as wt
from sfxfile import SfxFile

CAPTION = "Vellox Self-Extractor"
BAD_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."
UNSAFE = "Unsafe file name in archive: %s - unzip operation cancelled."
BAD_CRC = ("ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file "
           "transfer error.")
HELP_TEXT = ("To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
             "folder specified in the \"Unzip To Folder\" field. This folder will be created if "
             "it does not exist.\n\nYou can also unzip this file with a standard zip utility "
             "like Vellox or PKUNZIP.")
ABOUT_TEXT = ("This self-extracting Zip file was created by\nVellox Self-Extractor, the "
              "self-extractor\nmaker of the Vellox archiver.\n\nVellox Self-Extractor packs a Zip "
              "file and\nthe program that unzips it into one file.")
PASSWORD_CAPTION = "Vellox Self-Extractor - Password"
PASSWORD_PROMPT = ("This self-extracting Zip file is password protected.\n\n"
                   "Please type the &password:")
WRONG_PASSWORD = "Incorrect password specified"
DOS_TIME, DOS_DATE = 0x6000, 0x5021  # 2020-01-01 12:00:00
RUN_FILES = ["driver-script.txt", "setup.exe"]  # what a run puts in its folder itself


def zip_bytes(entries):
    """A stored ZIP archive of `entries` (raw name, data, flags, and optionally the extra
    field of both headers), sizes taken from the data."""
    body, central = b"", b""
    for raw_name, data, flags, *more in entries:
        extra = more[0] if more else b""
        crc = zlib.crc32(data)
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", 20, 20, flags, 0, DOS_TIME,
                               DOS_DATE, crc, len(data), len(data), len(raw_name), len(extra),
                               0, 0, 0, 0, len(body)) + raw_name + extra
        body += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", 20, flags, 0, DOS_TIME, DOS_DATE, crc,
                            len(data), len(data), len(raw_name), len(extra)) + raw_name + extra + data
    end = struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    return body + central + end


def sneaked_sfx(folder, entries, slug, sneak=()):
    """The self-extractor `slug`.exe in `folder` of `entries` (see zip_bytes), with the raw
    names in `sneak` (names the builder refuses) in place: each goes through the builder as
    an ASCII stand-in of its length and is written over in both headers of the finished
    file. The header CRC does not cover the archive; the PE checksum is made anew."""
    stand_ins = {name: bytes([ord("a") + i]) * len(name) for i, name in enumerate(sneak)}
    zip_path = os.path.join(folder, slug + ".zip")
    with open(zip_path, "wb") as f:
        f.write(zip_bytes([(stand_ins.get(name, name), *rest) for name, *rest in entries]))
    sfx_path = wt.make_sfx(zip_path, os.path.join(folder, slug + ".exe"))
    sfx = SfxFile(sfx_path)
    start = sfx.get_field("archive_start")
    for name, stand_in in stand_ins.items():
        found, at = 0, sfx.data.find(stand_in, start)
        while at >= 0:
            for header, signature in ((30, b"PK\3\4"), (46, b"PK\1\2")):
                if sfx.data[at - header:at - header + 4] == signature:
                    sfx.data[at:at + len(name)] = name
                    found += 1
            at = sfx.data.find(stand_in, at + 1)
        assert found == 2, "the stand-in must be in one local and one central header"
    sfx.recompute_pe_checksum()
    sfx.write(sfx_path)
    return sfx_path


def unicode_path(stored, name):
    """Info-ZIP's Unicode Path extra field: `name` in UTF-8 for the entry stored as `stored`."""
    data = b"\1" + struct.pack("<I", zlib.crc32(stored)) + name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def failing_password(archive):
    """A wrong password for the traditional encryption of `archive` that fails its first
    entry's check byte (about 1 in 256 passes it and would end in a CRC error instead),
    found with Python's zipfile as the judge."""
    with zipfile.ZipFile(archive) as z:
        first = min((i for i in z.infolist() if not i.is_dir()), key=lambda i: i.header_offset)
        for n in range(1000):
            candidate = "not it %d" % n
            try:
                z.open(first, pwd=candidate.encode()).close()
            except RuntimeError:  # "Bad password": the check byte differs
                return candidate
    raise AssertionError("no failing password found")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every file and folder below `root`, as relative paths ("a/b.txt", "a/")."""
    found = []
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        found += [prefix + s + "/" for s in subfolders] + [prefix + f for f in files]
    return sorted(found)


def contents(root):
    """The files below `root` by relative path, with their bytes."""
    return {name: read(os.path.join(root, name)) for name in tree(root) if not name.endswith("/")}


class UnattendedRuns:
    """For test cases: runs that end by themselves and may leave nothing behind."""

    def run_unattended(self, sfx, box_text):
        """Runs `sfx` with /AUTO into a fresh folder's out\\. With a box_text (or a function
        that makes it from out\\'s Windows path), the run must stop with that one error box
        and end once it is answered; without, it must end with no box at all. Answers the
        files below out\\ and their contents."""
        drive_c = os.path.join(wt.PREFIX, "drive_c")
        with wt.run_folder() as folder:
            before = sorted(os.listdir(drive_c))  # with the runs' folder, new in a new prefix
            out = os.path.join(folder, "out")
            if callable(box_text):
                box_text = box_text(wt.windows_path(out))
            steps = ([wt.press(wt.IDOK, box_text)] if box_text else []) + [wt.EXIT]
            events, code = wt.run_stub(sfx, "/AUTO " + wt.windows_path(out), steps,
                                       folder=folder, name="setup.exe")
            # A broken header or a CRC error is damage to the archive (2); a refused name,
            # an entry that could not be written (52).
            damage = box_text == BAD_HEADER or (box_text or "").startswith("ZIP damaged:")
            expected = 0 if not box_text else 2 if damage else 52
            self.assertEqual(code, expected, "the run ends by itself with the code of its kind")
            shown = [(b["caption"], b["text"], b["icon"], b["buttons"]) for b in wt.boxes(events)]
            self.assertEqual(shown, [(CAPTION, box_text, "error", [wt.IDOK])] if box_text else [])
            self.assertEqual(sorted(os.listdir(folder)), sorted(RUN_FILES + ["out"]),
                             "nothing beside the destination folder")
            unpacked, data = tree(out), contents(out)
        self.assertEqual(sorted(set(os.listdir(drive_c)) | {wt.RUNS_FOLDER}), before,
                         "nothing new on drive C:")
        return unpacked, data


LZMA = 14
AES = 99
AES_FIELD = 0x9901


def _headers(data):
    """(offset, kind) of every local (30) and central (46) header of a ZIP in `data`."""
    found = []
    for signature, size in ((b"PK\3\4", 30), (b"PK\1\2", 46)):
        at = data.find(signature)
        while at >= 0:
            found.append((at, size))
            at = data.find(signature, at + 1)
    return found


def _method_fields(data, at, size):
    """Where a header's method, CRC and uncompressed size lie, and its AES inner method."""
    method_at = at + (8 if size == 30 else 10)
    crc_at = method_at + 6
    usize_at = crc_at + 8
    name_length, extra_length = struct.unpack_from("<HH", data, at + (26 if size == 30 else 28))
    extra_at = at + size + name_length
    inner_at = None
    i = extra_at
    while i + 4 <= extra_at + extra_length:
        field, length = struct.unpack_from("<HH", data, i)
        if field == AES_FIELD:
            inner_at = i + 4 + 5
        i += 4 + length
    return method_at, crc_at, usize_at, inner_at


def lzma_sfx(zip_path, out_path, *options):
    """A self-extractor of a ZIP whose entries are LZMA (method 14, also inside AES), made
    by the builder all the same: it goes through as stored entries whose sizes agree (the
    builder takes LZMA entries only once it packs them itself), and the finished file gets
    each header's method, CRC and size back. Every header keeps its place, so the fields
    are found by the names behind them."""
    original = read(zip_path)
    stand_in = bytearray(original)
    for at, size in _headers(original):
        method_at, crc_at, usize_at, inner_at = _method_fields(original, at, size)
        method, = struct.unpack_from("<H", original, method_at)
        packed, = struct.unpack_from("<I", original, usize_at - 4)
        if method == LZMA:
            struct.pack_into("<H", stand_in, method_at, 0)
        if inner_at is not None and struct.unpack_from("<H", original, inner_at)[0] == LZMA:
            struct.pack_into("<H", stand_in, inner_at, 0)
        if method == LZMA or inner_at is not None:
            struct.pack_into("<I", stand_in, usize_at, packed)
    stand_in_path = out_path + ".stand-in.zip"
    with open(stand_in_path, "wb") as f:
        f.write(stand_in)
    wt.make_sfx(stand_in_path, out_path, *options)
    sfx = SfxFile(out_path)
    start = sfx.get_field("archive_start")
    built = bytes(sfx.data)
    # Headers of both files in the same order: local headers first, then central ones.
    theirs = _headers(built[start:])
    assert len(theirs) == len(_headers(original)), "the builder kept every header"
    for (at, size), (new_at, _) in zip(_headers(original), theirs):
        new_at += start
        fields = _method_fields(original, at, size)
        new_fields = _method_fields(built, new_at, size)
        for old, new, width in zip(fields, new_fields, (2, 4, 4, 2)):
            if old is not None:
                sfx.data[new:new + width] = original[old:old + width]
    sfx.recompute_pe_checksum()
    sfx.write(out_path)
    return out_path
