"""7z payloads in the real self-extractor under Wine: a solid tree that 7-Zip packs (text,
and Windows programs, which 7-Zip filters with BCJ2) unpacks unattended, file for file; the
same archive cut into volumes beside the program (setup.001, ...) unpacks from them; and a
program run after unpacking a 7z payload starts as with a ZIP one. Until the builder
writes 7z, the archives come from 7zz and are put behind a stub that make-sfx built: its
record is set for a 7z payload (the format flag, no end record, the total size)."""

import glob
import os
import shutil
import subprocess
import unittest

import crafted
import sfxfile
import winetest as wt

FILES = {"readme.txt": b"Solid payloads share what their files share.\r\n" * 4000,
         "docs/table.txt": b"".join(b"%06d %s\r\n" % (i, b"row" * (i % 9)) for i in range(20000)),
         "data/noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(150000)),
         "empty.txt": b""}
PROGRAMS = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ms*32.dll"))[:4]
VOLUME = 64 * 1024

work = None
built = {}


wt.session_with_work_folder(globals(), FILES)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def seven_zip(source, archive, *options):
    subprocess.run(["7zz", "a", "-t7z", "-mx9", *options, archive, "."], cwd=source,
                   check=True, capture_output=True, timeout=300)
    return read(archive)


def behind_stub(archive, name, total, *options, volume=None):
    """A self-extractor `name`.exe whose payload is the 7z `archive` (or, with `volume`, a
    split set of it: name.001, ... beside the program)."""
    tiny = os.path.join(work.name, "tiny")
    wt.write_tree(tiny, {"tiny.txt": b"x"})
    path = wt.make_sfx(tiny, os.path.join(work.name, wt.KIND.name, name + ".exe"), *options)
    sfx = sfxfile.SfxFile(path)
    start = sfx.get_field("archive_start")
    del sfx.data[start:]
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


def archives():
    """The module's 7z archives, made once: the text tree, and the tree with programs."""
    if not built:
        source = os.path.join(work.name, "source")
        built["text"] = seven_zip(source, os.path.join(work.name, "text.7z"))
        programs = os.path.join(work.name, "programs")
        shutil.copytree(source, programs)
        for dll in PROGRAMS:
            shutil.copy(dll, programs)
        built["programs"] = seven_zip(programs, os.path.join(work.name, "programs.7z"))
    return built


def program_files():
    files = dict(FILES)
    for dll in PROGRAMS:
        files[os.path.basename(dll)] = read(dll)
    return files


class SolidSelfExtractor(unittest.TestCase, crafted.UnattendedRuns):
    def setUp(self):
        os.makedirs(os.path.join(work.name, wt.KIND.name), exist_ok=True)

    def test_a_solid_tree_from_7zip_unpacks_file_for_file(self):
        total = sum(len(d) for d in FILES.values())
        for what, files in (("text", FILES), ("programs", program_files())):
            with self.subTest(what):
                sfx = behind_stub(archives()[what], what, total)
                unpacked, data = self.run_unattended(sfx, None)
                self.assertEqual(data, files)
                self.assertIn("empty.txt", unpacked)

    def test_a_split_set_unpacks_from_its_volumes(self):
        sfx = behind_stub(archives()["text"], "split", 0, volume=VOLUME)
        self.assertGreater(len(glob.glob(sfx[:-4] + ".0*")), 2, "the set has several volumes")
        with wt.run_folder() as folder:
            for path in glob.glob(sfx[:-4] + ".*"):
                shutil.copy(path, folder)
            out = os.path.join(folder, "out")
            events, code = wt.run_program(os.path.join(folder, os.path.basename(sfx)),
                                          "/silent " + wt.windows_path(out), [wt.EXIT],
                                          folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(crafted.contents(out), FILES)

    def test_a_program_runs_after_a_7z_payload(self):
        # The payload's own readme is opened by the command processor, whose code is 0.
        sfx = behind_stub(archives()["text"], "run", 0, "--silent", "--run",
                          "cmd.exe /c if exist readme.txt exit 7")
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, "/silent " + wt.windows_path(out), [wt.EXIT],
                                       folder=folder)
            self.assertEqual(code, 7, "the program ran in the unpacked folder")
            self.assertEqual(crafted.contents(out)["readme.txt"], FILES["readme.txt"])


wt.for_each_stub(globals())
