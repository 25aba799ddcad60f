"""7z payloads in the real self-extractor under Wine: a solid tree that 7-Zip packs (text,
and Windows programs, which 7-Zip filters with BCJ2) unpacks unattended, file for file; the
same archive cut into volumes beside the program (setup.001, ...) unpacks from them; and a
program run after unpacking a 7z payload starts as with a ZIP one. The 7-Zip archives come
from 7zz and are put behind a stub that make-sfx built: its record is set for a 7z payload
(the format flag, no end record, the total size). make-sfx --format 7z builds the same tree
itself, plain and with 7zAES; its 7zAES payload also unpacks with the password typed in the
password dialog, and a wrong one typed there ends the run with code 82, nothing written."""

import glob
import os
import shutil
import subprocess
import unittest

import crafted
import winetest as wt
from crafted import PASSWORD_CAPTION, WRONG_PASSWORD

FILES = {"readme.txt": b"Solid payloads share what their files share.\r\n" * 4000,
         "docs/table.txt": b"".join(b"%06d %s\r\n" % (i, b"row" * (i % 9)) for i in range(20000)),
         "data/noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(150000)),
         "empty.txt": b""}
PROGRAMS = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ms*32.dll"))[:4]
VOLUME = 64 * 1024
UNZIP, CLOSE, FOLDER, FIELD, OK = 1, 2, 106, 402, 1  # the dialogs' controls
RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_recorder.c")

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
    """A self-extractor `name`.exe of the stub in use whose payload is the 7z `archive`."""
    return crafted.sevenz_sfx(archive, os.path.join(work.name, wt.KIND.name, name + ".exe"),
                              total, *options, volume=volume)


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

    def test_the_builders_solid_format_unpacks_plain_and_encrypted(self):
        source = os.path.join(work.name, "programs")
        archives()  # the tree with programs
        password = "pässwort-7z"
        for what, options in (("plain", ()), ("encrypted", ("--encrypt",))):
            with self.subTest(what):
                sfx = os.path.join(work.name, wt.KIND.name, "built-%s.exe" % what)
                # --encrypt reads the password from standard input.
                done = subprocess.run([wt.MAKE_SFX, "--format", "7z", *options, wt.STUB, source,
                                       sfx], input=password.encode(), capture_output=True,
                                      timeout=600)
                self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                with wt.run_folder() as folder:
                    out = os.path.join(folder, "out")
                    words = ("/silent /password:%s " % password if options else "/silent ")
                    events, code = wt.run_program(sfx, words + wt.windows_path(out), [wt.EXIT],
                                                  folder=folder)
                    self.assertEqual(code, 0)
                    self.assertEqual(crafted.contents(out), program_files())

    def test_the_password_typed_in_the_dialog_opens_7zaes(self):
        password = "pässwort-7z"
        sfx = os.path.join(work.name, wt.KIND.name, "typed.exe")
        done = subprocess.run([wt.MAKE_SFX, "--format", "7z", "--encrypt", wt.STUB,
                               os.path.join(work.name, "source"), sfx],
                              input=password.encode(), capture_output=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        done_text = "%d file(s) unzipped successfully" % len(FILES)
        for typed, after, code in ((password, [wt.press(wt.IDOK, done_text), wt.click(CLOSE)], 0),
                                   ("wrong", [wt.press(wt.IDOK, WRONG_PASSWORD)], 82)):
            with self.subTest(typed), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                events, exit_code = wt.run_stub(sfx, steps=[
                    wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                    wt.other(PASSWORD_CAPTION), wt.other_text(FIELD, typed), wt.other_click(OK),
                    *after, wt.EXIT], folder=folder)
                self.assertEqual(exit_code, code)
                if code == 0:
                    self.assertEqual(crafted.contents(out), FILES)
                else:
                    self.assertEqual(crafted.contents(out) if os.path.exists(out) else {}, {},
                                     "nothing is written")

    def test_a_split_set_unpacks_from_its_volumes(self):
        sfx = behind_stub(archives()["programs"], "split", 0, volume=VOLUME)
        volumes = glob.glob(sfx[:-4] + ".0*")
        self.assertGreater(len(volumes), 2, "the set has several volumes")
        with wt.run_folder() as folder:
            for path in volumes:
                shutil.copy(path, folder)
            out = os.path.join(folder, "out")
            events, code = wt.run_program(sfx, "/silent " + wt.windows_path(out), [wt.EXIT],
                                          folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(crafted.contents(out), program_files())

    def test_a_program_runs_after_a_7z_payload(self):
        # The payload holds the recorder of the run tests, which ends with code 7.
        source = os.path.join(work.name, wt.KIND.name, "run-input")
        os.makedirs(os.path.join(source, "bin"), exist_ok=True)
        wt.build_program(RECORDER, os.path.join(source, "bin", "rec.exe"))
        archive = seven_zip(source, os.path.join(work.name, wt.KIND.name, "run.7z"))
        sfx = behind_stub(archive, "run", 0, "--silent", "--run", "bin\\rec.exe /q")
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            record = os.path.join(folder, "record.txt")
            events, code = wt.run_stub(sfx, "/silent " + wt.windows_path(out), [wt.EXIT],
                                       folder=folder,
                                       before=[wt.env("RUN_RECORD", wt.windows_path(record))])
            self.assertEqual(code, 7, "the program ran after the 7z payload")
            with open(record, "rb") as f:
                line = f.read().decode("latin-1").split("\n")[0]
            self.assertEqual(line, '"%s\\bin\\rec.exe" /q' % wt.windows_path(out))


wt.for_each_stub(globals())
