"""Archives no writer makes, the unattended runs that check what the self-extractor does
with them, and the self-extractor's texts that more than one test module checks. The
archives are written field by field, since the standard library's zipfile would not keep
such names, flags and sizes as given."""

import os
import struct
import zipfile
import zlib

import winetest as wt
import sfxfile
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


def sevenz_sfx(archive, path, total, *options, volume=None):
    """The self-extractor `path` whose payload is the 7z `archive` (with `volume`, a split
    set of it: NAME.001, ... beside the program), until make-sfx writes 7z itself: the stub
    and texts that make-sfx writes for a one-file folder, the record set for a 7z payload
    (the format flag, no end record, the total size) and sealed again."""
    tiny = os.path.join(os.path.dirname(path), "tiny-input")
    wt.write_tree(tiny, {"tiny.txt": b"x"})
    sfx = SfxFile(wt.make_sfx(tiny, path, *options))
    del sfx.data[sfx.get_field("archive_start"):]
    flags = sfx.get_field("flags") | sfxfile.CF_FORMAT_7Z
    if volume:
        flags |= sfxfile.CF_SPLIT
        pieces = [archive[i:i + volume] for i in range(0, len(archive), volume)]
        for n, piece in enumerate(pieces, 1):
            with open(path[:-4] + ".%03d" % n, "wb") as f:
                f.write(piece)
        sfx.set_field("split_volume_size", volume)
        sfx.set_field("split_least_size", volume)
        sfx.set_field("split_last_volume", len(pieces))
        sfx.set_field("split_last_size", len(pieces[-1]))
    else:
        sfx.data += archive
    sfx.set_field("flags", flags)
    sfx.set_field("eocd_offset", 0)
    sfx.set_field("total_uncompressed", total & 0xFFFFFFFF)
    sfx.set_field("total_uncompressed_high", total >> 32)
    sfx.recompute_crc()
    sfx.recompute_pe_checksum()
    sfx.write(path)
    return path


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
