"""The 32-bit stub, the one most self-extractors ship, under Wine on every machine: natively
where the kernel runs 32-bit programs, else under qemu-i386 (winetest.start_stub32), where a
run takes a minute or more. So each test folds what it can into one run, and the module
covers each main path once on the real 32-bit stub: an unattended unpack of names in several
languages, the dialog (Help, About, a typed folder in Japanese, Unzip, the password dialog, the count
box), the dialog and the count box with the sender's German texts, AES-256 through the system's CNG, LZMA entries from 7z, a wrong password, an unknown
switch in silent mode, a damaged file, /test on it, an unsafe name, a
split set beside the program and a spanned set of two disks. The other modules check each
behaviour in depth on the stubs this machine runs natively. Where the 32-bit stub can run neither way the module fails and says why;
SFX_WINE_STUBS without win32 leaves it out by hand."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import winetest as wt
from test_appearance import assert_no_text_clipped
from test_sender_texts import GERMAN, MAIN_CONTROLS
from crafted import (ABOUT_TEXT, BAD_CRC, CAPTION, HELP_TEXT, PASSWORD_CAPTION, PASSWORD_PROMPT,
                     UNSAFE, WRONG_PASSWORD, UnattendedRuns, contents, failing_password,
                     sevenz_sfx, sneaked_sfx, tree, zip_bytes)

UNZIP, CLOSE, HELP, FOLDER, STATUS, ABOUT = 1, 2, 104, 106, 109, 112
PROMPT, FIELD, OK = 401, 402, 1
ES_PASSWORD = 0x20
STAMP = time.mktime((2021, 3, 4, 5, 6, 8, 0, 0, -1))  # even seconds: a DOS time keeps it

# Names in several languages, data both stored and deflated, an empty file, nested folders.
FILES = {
    "résumé.txt": "Curriculum vitæ, français\r\n".encode(),
    "日本語/説明.txt": "日本語のファイル\r\n".encode() * 300,
    "Папка/файл.txt": "Файл в папке\r\n".encode(),
    "Ελληνικά.txt": "Καλημέρα\r\n".encode(),
    "bin/noise.bin": random.Random(32).randbytes(20000),  # stored: it does not shrink
    "docs/lines.txt": "".join("line %d of the 32-bit suite\r\n" % i for i in range(3000)).encode(),
    "docs/empty.txt": b"",
}
TREE = sorted(list(FILES) + ["bin/", "docs/", "日本語/", "Папка/"])
PASSWORD = "open sesame"
VOLUME_ROOM = 15000  # about 15 KB of archive on disk 1 beside the stub, the rest on disk 2

work = None


def setUpModule():
    global work
    wanted = os.environ.get(wt.STUBS_VARIABLE, "").replace(",", " ").split()
    if wanted and "win32" not in wanted:
        raise unittest.SkipTest("%s=%s leaves the 32-bit stub out"
                                % (wt.STUBS_VARIABLE, os.environ[wt.STUBS_VARIABLE]))
    print("stub32: the 32-bit stub runs %s" % wt.start_stub32(), file=sys.stderr)
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)
    for rel in FILES:
        os.utime(os.path.join(source, rel), (STAMP, STAMP))


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def source():
    return os.path.join(work.name, "source")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def aes_protected():
    """A self-extractor of the tree that make-sfx encrypted with AES-256."""
    password_file = os.path.join(work.name, "password.txt")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    return wt.make_sfx(source(), os.path.join(work.name, "aes.exe"), "--encrypt",
                       "--password-file", password_file)


def protected():
    """A self-extractor of the tree that Info-ZIP zip encrypted, and a wrong password."""
    archive = os.path.join(work.name, "protected.zip")
    if not os.path.exists(archive):
        subprocess.run(["zip", "-q", "-r", "-X", "-e", "-P", PASSWORD, archive, "."],
                       cwd=source(), check=True, timeout=60)
    return (wt.make_sfx(archive, os.path.join(work.name, "protected.exe")),
            failing_password(archive))


def damaged_sfx():
    """A self-extractor of a good file and one whose stored data has a byte flipped; with
    both contents and the damaged one."""
    good, bad = b"written before the damage\r\n", bytes(range(256)) * 20
    damaged = bytearray(bad)
    damaged[1000] ^= 0x01
    archive = bytearray(zip_bytes([(b"good.txt", good, 0), (b"bad.bin", bad, 0)]))
    at = archive.index(bad) + 1000
    archive[at] ^= 0x01
    zip_path = os.path.join(work.name, "damaged.zip")
    with open(zip_path, "wb") as f:
        f.write(archive)
    return wt.make_sfx(zip_path, os.path.join(work.name, "damaged.exe")), good, bad, damaged


class Stub32(UnattendedRuns, unittest.TestCase):
    def test_unattended_unpack_keeps_every_name_and_byte(self):
        unpacked, data = self.run_unattended(wt.make_sfx(source(), os.path.join(
            work.name, "tree.exe")), None)
        self.assertEqual(unpacked, TREE)
        self.assertEqual(data, FILES)

    def test_dialog_with_help_about_a_typed_folder_and_the_password(self):
        sfx, _ = protected()
        done = "%d file(s) unzipped successfully" % len(FILES)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "\u51fa\u529b")  # a Japanese folder, typed
            events, code = wt.run_stub(sfx, name="setup.exe", folder=folder, steps=[
                wt.DIALOG, wt.click(HELP), wt.press(wt.IDOK, "To unzip all files in"),
                wt.click(ABOUT), wt.press(wt.IDOK, "was created by"),
                wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.other(PASSWORD_CAPTION), wt.other_text(FIELD, PASSWORD), wt.other_click(OK),
                wt.press(wt.IDOK, done), wt.DUMP, wt.click(CLOSE), wt.EXIT])
            self.assertEqual(code, 0)
            self.assertEqual(tree(out), TREE)
            self.assertEqual(contents(out), FILES)
            for rel in FILES:
                self.assertEqual(os.path.getmtime(os.path.join(out, rel)), STAMP,
                                 rel + " keeps the entry's modification time")
        shown = [(b["caption"], b["text"], b["icon"], b["buttons"]) for b in wt.boxes(events)]
        self.assertEqual(shown, [(CAPTION, HELP_TEXT % "setup.exe", "none", [wt.IDOK]),
                                 (CAPTION, ABOUT_TEXT, "none", [wt.IDOK]),
                                 (CAPTION, done, "none", [wt.IDOK])])
        (prompt,) = [e for e in events if e["event"] == "other"]
        self.assertEqual(wt.control(prompt, PROMPT)["text"], PASSWORD_PROMPT)
        self.assertTrue(wt.control(prompt, FIELD)["style"] & ES_PASSWORD, "the field is masked")
        (after,) = [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"]
        self.assertEqual(wt.control(after, STATUS)["text"], done)

    def test_the_senders_texts_in_the_dialog_and_the_count_box(self):
        texts = os.path.join(work.name, "de.txt")
        with open(texts, "w", encoding="utf-8") as f:
            f.write("".join("%s=%s\n" % item for item in GERMAN.items()))
        sfx = wt.make_sfx(source(), os.path.join(work.name, "german.exe"), "--texts", texts)
        done = GERMAN["UNZIPPED"] % len(FILES)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, folder=folder, env={"LC_ALL": "C.UTF-8"}, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.press(wt.IDOK, done), wt.click(CLOSE), wt.EXIT])
            self.assertEqual(code, 0)
            self.assertEqual(tree(out), TREE)
        dialog = wt.dialogs(events)[0]
        for control, key in MAIN_CONTROLS.items():
            self.assertEqual(wt.control(dialog, control)["text"], GERMAN[key])
        assert_no_text_clipped(self, dialog, 96)
        self.assertEqual([(b["caption"], b["text"]) for b in wt.boxes(events)],
                         [(GERMAN["CAPTION"], done)])

    # The LZMA decoder's symbol loop runs short of registers on i386, a build the 64-bit
    # stub never shows.
    def test_lzma_entries_from_7z_unpack_unattended(self):
        archive = os.path.join(work.name, "lzma.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", archive, "."], cwd=source(), check=True,
                       capture_output=True, timeout=120)
        unpacked, data = self.run_unattended(wt.make_sfx(archive, os.path.join(
            work.name, "lzma.exe")), None)
        self.assertEqual(unpacked, TREE)
        self.assertEqual(data, FILES)

    # CNG's entry points are stdcall on 32-bit Windows: a wrong calling convention would
    # break the stack on the first call, which the 64-bit stub never shows.
    def test_aes_256_unpacks_with_the_typed_password(self):
        done = "%d file(s) unzipped successfully" % len(FILES)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(aes_protected(), folder=folder, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.other(PASSWORD_CAPTION), wt.other_text(FIELD, PASSWORD), wt.other_click(OK),
                wt.press(wt.IDOK, done), wt.click(CLOSE), wt.EXIT])
            self.assertEqual(code, 0)
            self.assertEqual(tree(out), TREE)
            self.assertEqual(contents(out), FILES)
        self.assertEqual([b["text"] for b in wt.boxes(events)], [done])

    def test_wrong_password_ends_the_run_with_nothing_written(self):
        sfx, wrong = protected()
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, folder=folder, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.other(PASSWORD_CAPTION), wt.other_text(FIELD, wrong), wt.other_click(OK),
                wt.press(wt.IDOK, WRONG_PASSWORD), wt.EXIT])
            self.assertEqual(code, 82, "a wrong password")
            self.assertEqual(contents(out) if os.path.exists(out) else {}, {},
                             "nothing is written")
        (box,) = wt.boxes(events)
        self.assertEqual((box["caption"], box["text"], box["icon"]),
                         (CAPTION, WRONG_PASSWORD, "error"))

    def test_an_unknown_switch_in_silent_mode_ends_with_10_and_writes_nothing(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(wt.make_sfx(source(), os.path.join(work.name, "tree.exe")),
                                       "/silent /bogus " + wt.windows_path(out), [wt.EXIT],
                                       folder=folder)
            self.assertEqual((code, wt.boxes(events)), (10, []))
            self.assertFalse(os.path.exists(out), "nothing is written")

    def test_damaged_file_is_named_with_both_crcs(self):
        sfx, good, bad, damaged = damaged_sfx()
        _, data = self.run_unattended(sfx, lambda out: BAD_CRC % (
            out + "\\bad.bin", zlib.crc32(damaged), zlib.crc32(bad)))
        self.assertEqual(data, {"good.txt": good}, "the damaged file is removed, the good one stays")

    def test_test_switch_names_the_damaged_file_and_writes_nothing(self):
        sfx, _, bad, damaged = damaged_sfx()
        with wt.run_folder() as folder:
            events, code = wt.run_stub(sfx, "/silent /test /log:test.log", [wt.EXIT],
                                       folder=folder)
            log = read(os.path.join(folder, "test.log")).decode("latin-1")
            left = sorted(set(os.listdir(folder)) - {"test.log", "damaged.exe",
                                                      "driver-script.txt"})
        self.assertEqual(code, 2)
        self.assertIn(BAD_CRC % ("bad.bin", zlib.crc32(damaged), zlib.crc32(bad)), log)
        self.assertIn("silent test run", log)
        self.assertEqual(left, [], "a test run writes nothing")

    def test_unsafe_name_is_refused_before_anything_is_written(self):
        name = "../evil.txt"
        # The builder refuses the name: it goes in as a stand-in, written over afterwards.
        sfx = sneaked_sfx(work.name, [(b"before.txt", b"written first\r\n", 0),
                                      (name.encode(), b"meant for elsewhere\r\n", 0)], "unsafe",
                          sneak=[name.encode()])
        unpacked, data = self.run_unattended(sfx, UNSAFE % name)
        self.assertEqual(unpacked, ["before.txt"])
        self.assertEqual(data, {"before.txt": b"written first\r\n"})

    def test_solid_7z_with_bcj2_and_7zaes_unpacks_silently_with_the_password(self):
        # 7-Zip's own solid archive: BCJ2 over the stub programs, names and data encrypted.
        programs = os.path.join(work.name, "programs")
        shutil.copytree(source(), programs)
        program = read(wt.STUB)
        with open(os.path.join(programs, "bin", "stub.exe"), "wb") as f:
            f.write(program)
        archive = os.path.join(work.name, "solid.7z")
        subprocess.run(["7zz", "a", "-t7z", "-mx9", "-mf=BCJ2", "-mhe=on", "-p" + PASSWORD,
                        archive, "."], cwd=programs, check=True, capture_output=True, timeout=300)
        sfx = sevenz_sfx(read(archive), os.path.join(work.name, "solid.exe"), 0)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, '/silent /password:"%s" %s' % (
                PASSWORD, wt.windows_path(out)), [wt.EXIT], folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(contents(out), dict(FILES, **{"bin/stub.exe": program}))

    def test_split_set_beside_the_program(self):
        folder_of_set = os.path.join(work.name, "split")
        os.makedirs(folder_of_set)
        program = wt.make_sfx(source(), os.path.join(folder_of_set, "setup.exe"), "--split", "16k")
        volumes = sorted(f for f in os.listdir(folder_of_set) if f != "setup.exe")
        self.assertGreaterEqual(len(volumes), 2, "a set of several volumes")
        with wt.run_folder() as folder:
            for name in volumes:
                shutil.copyfile(os.path.join(folder_of_set, name), os.path.join(folder, name))
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(program, "/auto " + wt.windows_path(out), [wt.EXIT],
                                       folder=folder, name="setup.exe")
            self.assertEqual(([b["text"] for b in wt.boxes(events)], code), ([], 0))
            self.assertEqual(tree(out), TREE)
            self.assertEqual(contents(out), FILES)

    def test_spanned_set_of_two_disks(self):
        disk1, *later = wt.spanned_set(source(), os.path.join(work.name, "spanned"),
                                         os.path.getsize(wt.STUB) + VOLUME_ROOM)
        self.assertEqual(len(later), 1, "a set of two disks")
        with wt.removable_drive("a"), wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_from("A:\\SETUP.EXE", "/auto " + wt.windows_path(out),
                                       before=[wt.mount("a", disk1)],
                                       steps=[*wt.insert_disk(later[0], wt.disk_prompt(2)),
                                              wt.EXIT])
            self.assertEqual(code, 0)
            self.assertEqual([b["text"] for b in wt.boxes(events)], [wt.disk_prompt(2)])
            self.assertEqual(tree(out), TREE)
            self.assertEqual(contents(out), FILES)


if __name__ == "__main__":
    unittest.main()
