"""The main dialog of the real self-extractor under Wine: an interactive run, unattended
runs, the overwrite question, a failed run, the title and intro texts, the progress meter
and the abort question of a run, each seen from outside as the user sees it and checked
against the files that land on the Linux side of the prefix."""

import hashlib
import os
import shutil
import subprocess
import time
import unittest
import zipfile
import zlib

import winetest as wt
from crafted import BAD_CRC, CAPTION
from sfxfile import SfxFile

UNZIP, CLOSE, INTRO, OVERWRITE, EMPTY_STATIC, FOLDER, STATUS, BROWSE, METER = (
    1, 2, 101, 102, 103, 106, 109, 115, 201)
PICKER_TITLE = 0x3742  # the folder picker's static that shows the caller's title
BS_TYPE_MASK, BS_DEFPUSHBUTTON = 0xF, 1
WM_KEYDOWN, WM_CHAR, WM_NCLBUTTONDOWN = 0x100, 0x102, 0xA1
WM_LBUTTONDOWN, WM_RBUTTONDOWN = 0x201, 0x204
VK_RETURN, HTCAPTION, MK_LBUTTON = 0x0D, 2, 1
MTR_SETRANGE, MTR_GETRANGE, MTR_SETPOS, MTR_GETPOS = 0x400, 0x401, 0x402, 0x403
WM_GETDLGCODE, DLGC_STATIC = 0x87, 0x100
ENTER = wt.post(FOLDER, WM_KEYDOWN, VK_RETURN, 0x001C0001)
STAMP = (2021, 3, 4, 5, 6, 8)  # DOS times have two-second steps
PIECE = 2048
CF_PASSWORD = 0x100
CANCELLED = 80  # the exit code of a dialog closed without a run, or of an abort
ABORTED_TRACE = b'set_window_text L"Unzip Aborted"'
ABORT_QUESTION = "Abort unzip operation?"

work = None


wt.session_with_work_folder(globals())


def random_bytes(size, seed):
    """Incompressible but repeatable data."""
    out = bytearray()
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, len(out))).digest()
    return bytes(out[:size])


def build(entries, *options, name="setup.exe"):
    """A self-extractor of `entries` (name, data, method; a name ending in '/' is a folder)."""
    zip_path = os.path.join(work.name, name + ".zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, date_time=STAMP)
            info.compress_type = method
            z.writestr(info, data)
    return wt.make_sfx(zip_path, os.path.join(work.name, name), *options)


def dos_stamp_as_unix():
    """The entries' DOS time is local time, for Wine as for Python in the same environment."""
    return time.mktime(STAMP + (0, 0, -1))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dialog_events(events):
    """Every report of the main dialog: its first appearance and each dump of it."""
    return [e for e in events if e["event"] in ("dialog", "dump") and e["kind"] == "dialog"]


def is_default_button(window_event, button):
    return wt.control(window_event, button)["style"] & BS_TYPE_MASK == BS_DEFPUSHBUTTON


def trace_says_aborted(trace_path):
    return ABORTED_TRACE in read(trace_path)


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
README = b"Unpacked by the dialog tests.\r\n" * 50
GUIDE = b"A stored file in a folder.\n"
TOOL = random_bytes(9000, 1)
FILES = [("readme.txt", README, DEFLATED), ("docs/", b"", STORED),
         ("docs/guide.txt", GUIDE, STORED), ("bin/tool.dat", TOOL, DEFLATED)]


class InteractiveRun(unittest.TestCase):
    def test_typed_folder_is_unzipped_and_the_result_reported(self):
        sfx = build(FILES)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.press(wt.IDOK, "3 file(s) unzipped successfully"), wt.DUMP,
                ENTER, wt.EXIT], folder=folder)  # Enter now means Close, not a second run
            self.assertEqual(code, 0, "closed after a successful run")
            (box,) = wt.boxes(events)
            self.assertEqual((box["caption"], box["text"], box["icon"], box["buttons"]),
                             (CAPTION, "3 file(s) unzipped successfully", "none", [wt.IDOK]))
            for name, data in [("readme.txt", README), ("docs/guide.txt", GUIDE),
                               ("bin/tool.dat", TOOL)]:
                path = os.path.join(out, name)
                self.assertEqual(read(path), data, name)
                self.assertEqual(os.path.getmtime(path), dos_stamp_as_unix(),
                                 name + " keeps the entry's modification time")

        first, after = dialog_events(events)[0], dialog_events(events)[-1]
        self.assertTrue(is_default_button(first, UNZIP))
        self.assertEqual(wt.control(after, STATUS)["text"], "3 file(s) unzipped successfully")
        self.assertTrue(is_default_button(after, CLOSE), "Close is the default after a run")
        self.assertFalse(is_default_button(after, UNZIP))
        self.assertTrue(wt.control(after, UNZIP)["enabled"], "Unzip is enabled again")
        self.assertTrue(wt.control(after, STATUS)["visible"])
        self.assertFalse(wt.control(after, METER)["visible"])

    def test_controls_after_initialisation(self):
        events, _ = wt.run_stub(build(FILES), steps=[wt.DIALOG, wt.click(CLOSE), wt.EXIT])
        (dialog,) = wt.dialogs(events)
        hidden = [c["id"] for c in dialog["controls"] if not c["visible"]]
        self.assertEqual(sorted(hidden), [111, METER], "the spare check box and the meter")
        self.assertEqual(wt.control(dialog, STATUS)["text"], "")
        self.assertEqual(wt.control(dialog, EMPTY_STATIC)["text"], "")

    def test_unusable_folder_is_refused_and_the_dialog_stays(self):
        sfx = build(FILES)
        events, code = wt.run_stub(sfx, steps=[
            wt.DIALOG, wt.set_text(FOLDER, ""), ENTER,  # Unzip is the default at first
            wt.press(wt.IDOK, "No folder specified."), wt.DUMP, wt.click(CLOSE), wt.EXIT])
        self.assertEqual(code, CANCELLED, "closed without a run")
        (box,) = wt.boxes(events)
        self.assertEqual((box["caption"], box["text"], box["icon"]),
                         (CAPTION, "No folder specified.", "error"))
        after = dialog_events(events)[-1]
        self.assertTrue(wt.control(after, UNZIP)["enabled"])
        self.assertTrue(is_default_button(after, CLOSE))

    def test_browse_fills_the_field_only_when_a_folder_is_chosen(self):
        sfx = build(FILES, "--folder", "C:\\Typed")
        cases = [
            # button pressed in the picker, the field afterwards (None: the picked folder)
            (wt.IDCANCEL, "C:\\Typed"),
            (wt.IDOK, None),
        ]
        for button, field in cases:
            with self.subTest(button=button):
                events, code = wt.run_stub(sfx, steps=[
                    wt.DIALOG, wt.click(BROWSE), wt.press_in_window(button, "Browse for Folder"),
                    wt.DUMP, wt.click(CLOSE), wt.EXIT])
                self.assertEqual(code, CANCELLED, "closed without a run")
                (picker,) = [e for e in events if e["event"] == "window" and
                             e["caption"] == "Browse for Folder"]
                self.assertEqual(wt.control(picker, PICKER_TITLE)["text"], "Unzip to Folder:")
                shown = wt.control(dialog_events(events)[-1], FOLDER)["text"]
                if field is not None:
                    self.assertEqual(shown, field)
                else:  # with nothing selected the picker answers its root, the desktop
                    self.assertTrue(shown.startswith("C:\\") and shown.endswith("\\Desktop"),
                                    shown)
                    self.assertTrue(os.path.isdir(os.path.join(
                        wt.PREFIX, "drive_c", *shown[3:].split("\\"))))

    def test_initial_folder_field(self):
        cases = [
            # --folder, what the field shows (None: the run folder itself)
            (".", None),
            ("./", "./"),
            ("D:\\Not\\Created", "D:\\Not\\Created"),
        ]
        for given, shown in cases:
            with self.subTest(folder=given), wt.run_folder() as folder:
                sfx = build(FILES, "--folder", given)
                events, _ = wt.run_stub(sfx, steps=[wt.DIALOG, wt.click(CLOSE), wt.EXIT],
                                        folder=folder)
                (dialog,) = wt.dialogs(events)
                self.assertEqual(wt.control(dialog, FOLDER)["text"],
                                 wt.windows_path(folder) if shown is None else shown)
                self.assertFalse(os.path.exists(os.path.join(folder, "Not")))


class DoubleByteFolder(unittest.TestCase):
    """A folder typed in a double-byte code page reaches Windows through the wide calls, so
    a character whose Shift-JIS trail byte is '\\' stays one character of its name; in a
    single-byte code page the same bytes are two ordinary characters."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isdir("/usr/share/i18n/locales") or not shutil.which("localedef"):
            raise unittest.SkipTest("the Japanese locale cannot be compiled here")
        # A locale of our own through LOCPATH: Wine takes its ANSI code page from it.
        cls.locales = os.path.join(work.name, "locales")
        os.makedirs(cls.locales, exist_ok=True)
        compiled = os.path.join(cls.locales, "ja_JP.UTF-8")
        # localedef answers 1 for mere warnings; the compiled folder is what counts.
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", compiled], timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(compiled, "LC_CTYPE")):
            raise AssertionError("localedef did not compile the Japanese locale")

    def japanese(self):
        return {"LOCPATH": self.locales, "LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8"}

    def test_folder_with_double_byte_characters(self):
        cases = [
            # code page, last folder name as typed, name on Linux
            ("932", "out\u8868", "out\u8868"),  # 0x95 0x5C in Shift-JIS: a trail byte 0x5C
            ("932", "out\u65e5", "out\u65e5"),  # 0x93 0xFA: no separator byte
            ("1252", "out\u2022\\", "out\u2022"),  # 0x95, a bullet, then a separator
        ]
        sfx = build(FILES)
        for code_page, name, unix_name in cases:
            with self.subTest(code_page=code_page, name=name), wt.run_folder() as folder:
                typed = wt.windows_path(folder) + "\\" + name
                box = wt.press(wt.IDOK, "3 file(s) unzipped successfully")
                events, code = wt.run_stub(
                    sfx, steps=[wt.DIALOG, wt.set_text(FOLDER, typed), wt.click(UNZIP), box,
                                wt.DUMP, wt.click(CLOSE), wt.EXIT],
                    folder=folder, env=self.japanese() if code_page == "932" else None)
                self.assertEqual(code, 0)
                self.assertEqual(len(wt.boxes(events)), 1)
                self.assertEqual(read(os.path.join(folder, unix_name, "readme.txt")), README)


class Unattended(unittest.TestCase):
    def test_auto_unzips_without_questions_and_closes(self):
        cases = [
            # name, builder options, command tail (OUT: the folder's Windows path), unattended
            ("switch with a folder", [], "/auto OUT", True),
            ("switch, folder from the file", ["--folder", "OUT"], "-AUTO", True),
            ("flag in the file", ["--auto", "--folder", "OUT"], "", True),
            ("NOAUTO over the flag", ["--auto", "--folder", "OUT"], "/NOAUTO", False),
        ]
        for name, options, tail, unattended in cases:
            with self.subTest(name), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                out_win = wt.windows_path(out)
                sfx = build(FILES, *[out_win if o == "OUT" else o for o in options])
                steps = [wt.EXIT] if unattended else [wt.DIALOG, wt.click(CLOSE), wt.EXIT]
                events, code = wt.run_stub(sfx, tail.replace("OUT", out_win), steps,
                                           folder=folder)
                self.assertEqual(code, 0 if unattended else CANCELLED)
                self.assertEqual(wt.boxes(events), [], "no box in either case")
                self.assertEqual(os.path.exists(os.path.join(out, "bin", "tool.dat")),
                                 unattended)
                if unattended:
                    self.assertEqual(read(os.path.join(out, "readme.txt")), README)


class StreamedArchives(unittest.TestCase):
    """Archives written to a pipe (CRC and sizes after the data) unpack once the builder has
    moved CRC and sizes into the local headers."""

    def test_streamed_archives_unpack_whole(self):
        source = os.path.join(work.name, "streamed-source")
        files = {"readme.txt": README, "bin/tool.dat": TOOL, "docs/guide.txt": GUIDE}
        wt.write_tree(source, files)
        cases = [("zip to a pipe", "zip -qr - . | cat > OUT"), ("bsdtar", "bsdtar -a -cf OUT .")]
        for what, command in cases:
            with self.subTest(what), wt.run_folder() as folder:
                archive = os.path.join(work.name, what.replace(" ", "-") + ".zip")
                subprocess.run(["sh", "-c", command.replace("OUT", archive)], cwd=source,
                               check=True)
                sfx = wt.make_sfx(archive, os.path.join(work.name, "streamed.exe"))
                out = os.path.join(folder, "out")
                events, code = wt.run_stub(sfx, "/auto " + wt.windows_path(out), [wt.EXIT],
                                           folder=folder)
                self.assertEqual(code, 0)
                self.assertEqual(wt.boxes(events), [])
                for rel, data in files.items():
                    self.assertEqual(read(os.path.join(out, rel)), data, rel)


class OverwriteQuestion(unittest.TestCase):
    ENTRIES = [("a.txt", b"new a\n", STORED), ("b.txt", b"new b\n", DEFLATED)]

    def test_existing_file(self):
        cases = [
            # answer (None: check box 102 ticked, no question), a.txt after, b.txt after,
            # files counted (None: the run is cancelled and the dialog closes)
            (wt.IDYES, b"new a\n", b"new b\n", 2),
            (wt.IDNO, b"old a\n", b"new b\n", 1),
            (wt.IDCANCEL, b"old a\n", None, None),
            (None, b"new a\n", b"new b\n", 2),
        ]
        sfx = build(self.ENTRIES)
        for answer, a_after, b_after, count in cases:
            with self.subTest(answer=answer), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                os.makedirs(out)
                with open(os.path.join(out, "a.txt"), "wb") as f:
                    f.write(b"old a\n")
                question = "File %s\\a.txt already exists.  Overwrite file?" % wt.windows_path(out)
                steps = [wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out))]
                steps += [wt.set_check(OVERWRITE, True)] if answer is None else []
                steps += [wt.click(UNZIP)]
                steps += [wt.press(answer, question)] if answer else []
                if count is None:
                    steps += [wt.EXIT]
                else:
                    steps += [wt.press(wt.IDOK, "%d file(s) unzipped successfully" % count),
                              wt.click(CLOSE), wt.EXIT]
                trace = os.path.join(work.name, "trace.txt")
                events, code = wt.run_stub(sfx, steps=steps, folder=folder, trace_path=trace)
                # A file kept at the question is a run that did not unpack everything.
                self.assertEqual(code, CANCELLED if count is None else
                                 1 if answer == wt.IDNO else 0)
                if answer:
                    box = wt.boxes(events)[0]
                    self.assertEqual((box["caption"], box["text"], box["icon"], box["buttons"]),
                                     (CAPTION, question, "none",
                                      [wt.IDYES, wt.IDNO, wt.IDCANCEL]))
                self.assertEqual(read(os.path.join(out, "a.txt")), a_after)
                b_path = os.path.join(out, "b.txt")
                self.assertEqual(read(b_path) if os.path.exists(b_path) else None, b_after)
                self.assertEqual(trace_says_aborted(trace), count is None)


class FailedRun(unittest.TestCase):
    GOOD = b"extracted before the damage\n"
    BAD = random_bytes(10000, 2)

    def test_crc_error_is_reported_and_the_dialog_closes(self):
        sfx = SfxFile(build([("good.txt", self.GOOD, STORED), ("bad.bin", self.BAD, STORED)]))
        at = sfx.data.find(self.BAD) + 5000
        sfx.flip_byte(at, 0x01)
        damaged = bytearray(self.BAD)
        damaged[5000] ^= 0x01
        path = os.path.join(work.name, "damaged.exe")
        sfx.write(path)
        for mode in ("interactive", "unattended"):
            with self.subTest(mode), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                message = BAD_CRC % (wt.windows_path(out) + "\\bad.bin", zlib.crc32(damaged),
                                     zlib.crc32(self.BAD))
                if mode == "interactive":
                    tail, steps = "", [wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)),
                                       wt.click(UNZIP)]
                else:
                    tail, steps = "/AUTO " + wt.windows_path(out), []
                trace = os.path.join(work.name, "trace.txt")
                bad = os.path.join(out, "bad.bin")
                at_box = []

                def look(event):
                    if event["event"] == "hold":
                        at_box.append(os.path.exists(bad))

                events, code = wt.run_stub(path, tail, steps + [
                    wt.waitbox(message), wt.HOLD, wt.press(wt.IDOK, message), wt.EXIT],
                    folder=folder, trace_path=trace, on_event=look)
                self.assertEqual(code, 2, "a CRC error")
                (box,) = wt.boxes(events)
                self.assertEqual((box["text"], box["icon"]), (message, "error"))
                self.assertTrue(trace_says_aborted(trace), "the status line says so")
                self.assertEqual(read(os.path.join(out, "good.txt")), self.GOOD)
                self.assertEqual(at_box, [False], "the damaged file is gone before the box")
                self.assertFalse(os.path.exists(bad))


    def test_encrypted_entry_without_a_password_stops_the_run(self):
        # Not marked protected, so the first Unzip asks for no password.
        source = os.path.join(work.name, "secret")
        os.makedirs(source, exist_ok=True)
        with open(os.path.join(source, "secret.txt"), "wb") as f:
            f.write(README)
        zip_path = os.path.join(work.name, "secret.zip")
        subprocess.run(["zip", "-q", "-j", "-P", "letmein", zip_path,
                        os.path.join(source, "secret.txt")], check=True, timeout=60)
        sfx = wt.make_sfx(zip_path, os.path.join(work.name, "secret.exe"))
        # The builder marks an archive with encrypted entries; the mark is taken off here.
        unmarked = SfxFile(sfx)
        unmarked.set_field("flags", unmarked.get_field("flags") & ~CF_PASSWORD)
        unmarked.recompute_crc()
        unmarked.recompute_pe_checksum()
        unmarked.write(sfx)
        with wt.run_folder() as folder:
            trace = os.path.join(work.name, "trace.txt")
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(folder) + "\\out"),
                wt.click(UNZIP), wt.press(wt.IDOK, "No password specified"), wt.EXIT],
                folder=folder, trace_path=trace)
            self.assertEqual(code, 82, "a missing password")
            (box,) = wt.boxes(events)
            self.assertEqual((box["text"], box["icon"]), ("No password specified", "error"))
            self.assertTrue(trace_says_aborted(trace))
            self.assertFalse(os.path.exists(os.path.join(folder, "out", "secret.txt")))


class TitleAndIntro(unittest.TestCase):
    def test_texts(self):
        name24 = "twenty-four-bytes-ab.exe"
        name25 = "twenty-five-bytes-abc.exe"
        assert (len(name24), len(name25)) == (24, 25)
        intro = "To unzip all files in %s to the specified folder press the Unzip button."
        cases = [
            # file name, builder options, title, intro names
            (name24, [], CAPTION + " - " + name24, name24),
            (name25, [], CAPTION + " - " + name25, "this self-extractor file"),
            ("setup.exe", ["--title-in-window"], "Setup", "setup.exe"),
            ("setup.exe", ["--title-in-window", "--title", "My Product 2.0"],
             "My Product 2.0", "setup.exe"),
            ("setup.exe", ["--title", "My Product 2.0"], CAPTION + " - setup.exe", "setup.exe"),
        ]
        for name, options, title, named in cases:
            with self.subTest(name=name, options=options):
                sfx = build(FILES, *options)
                events, _ = wt.run_stub(sfx, steps=[wt.DIALOG, wt.click(CLOSE), wt.EXIT],
                                        name=name)
                (dialog,) = wt.dialogs(events)
                self.assertEqual(dialog["caption"], title)
                self.assertEqual(wt.control(dialog, INTRO)["text"], intro % named)


LONG_RUN_MS = 180000  # the most a run of many files may take on a loaded machine


class ProgressMeter(unittest.TestCase):
    """The run is held at an overwrite question of its second file, so the dialog can be
    looked at in the middle of a run."""

    def build_pair(self, first_size, second_size, name):
        sfx = build([("first.bin", random_bytes(first_size, 3), STORED),
                     ("second.bin", random_bytes(second_size, 5), STORED)], name=name)
        return sfx

    def run_held(self, sfx, on_event=None):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            os.makedirs(out)
            with open(os.path.join(out, "second.bin"), "wb") as f:
                f.write(b"old\n")
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.waitbox("already exists"), wt.DUMP, wt.send(METER, MTR_GETRANGE),
                wt.send(METER, MTR_GETPOS), wt.sleep(2000),
                wt.press(wt.IDYES, "already exists"),
                wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.DUMP,
                wt.send(METER, MTR_GETPOS), wt.click(CLOSE), wt.EXIT],
                folder=folder, on_event=on_event)
        self.assertEqual(code, 0)
        dumps = [e for e in events if e["event"] == "dump"]
        held = [e for e in dumps if e["kind"] == "dialog"][0]
        self.assertTrue(any(e["kind"] == "box" and "already exists" in e["text"]
                            for e in dumps), "the dump was taken at the question")
        return held, dialog_events(events)[-1], wt.results(events)

    def test_large_archive_shows_the_meter_at_once(self):
        sfx = self.build_pair(400000, 400000, "large.exe")
        self.assertGreaterEqual(SfxFile(sfx).get_field("eocd_offset"), 0x80000)
        shot = os.path.join(wt.SOURCE_DIR, "build", "dialog-during-run.png")
        taken = []

        def capture(event):
            if event["event"] == "dump" and not taken:
                wt.screenshot(shot)
                taken.append(shot)

        held, after, meter = self.run_held(sfx, capture)
        # 393216 bytes done at the last refresh of 65536-byte steps, of 800000
        self.assertEqual(meter, [100, 49, 100], "range, position at the question, after")
        self.assertTrue(wt.control(held, METER)["visible"])
        self.assertFalse(wt.control(held, STATUS)["visible"])
        self.assertFalse(wt.control(held, UNZIP)["enabled"], "Unzip is disabled during a run")
        self.assertTrue(is_default_button(held, CLOSE))
        self.assertFalse(wt.control(after, METER)["visible"])
        self.assertTrue(wt.control(after, STATUS)["visible"], "the status line is back")
        self.assertEqual(wt.control(after, STATUS)["text"], "2 file(s) unzipped successfully")
        self.assertTrue(taken and os.path.getsize(shot) > 0)
        crop_to_windows(shot)

    def test_small_archive_of_a_long_run_shows_the_meter_after_a_tick(self):
        # Many small files make a run of seconds from a small archive whatever the speed of
        # the inflater, and files shorter than a piece leave bytes_done at 0. A dump reads
        # every control's text, which a running stub answers only at its next look at the
        # queue (every 50 ms), so dumps come too late for the run's first half second: the
        # status line at the start shows in the trace, where the stub wrote the first name
        # to it (it writes names there only while the meter is hidden). The driver then waits
        # for the meter to replace the status line, however long a loaded machine takes,
        # looking at both controls itself: a dump of the stub's answers can come after the
        # run has ended and put the status line back.
        count = 1500
        sfx = build([("f%04d.txt" % i, b"small file %d\n" % i * 40, DEFLATED)
                     for i in range(count)], name="many.exe")
        self.assertLess(SfxFile(sfx).get_field("eocd_offset"), 0x80000)
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            trace = os.path.join(folder, "trace.txt")
            looks = [wt.wait_shown(METER), wt.wait_shown(STATUS, False)]
            # The run's end is waited for as long as a loaded machine needs, within bounds.
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP)] + looks + [
                "timeout %d" % wt.limit(LONG_RUN_MS),
                wt.press(wt.IDOK, "%d file(s) unzipped successfully" % count),
                wt.click(CLOSE), wt.EXIT], folder=folder, trace_path=trace,
                timeout=wt.limit(wt.RUN_TIMEOUT + LONG_RUN_MS // 1000))
            self.assertEqual(code, 0)
            self.assertEqual(len(os.listdir(out)), count)
            with open(trace, "rb") as f:
                self.assertIn(b'set_window_text L"Unzipping f0000.txt"', f.read(),
                              "no meter before the first tick: the status line names the first file")
        seen = [(e["id"], e["text"]) for e in events if e["event"] == "shown"]
        self.assertEqual(seen, [(METER, "1"), (STATUS, "0")],
                         "the meter takes the status line's place")

    def test_meter_messages(self):
        sends = [
            # message, wParam, answer
            (MTR_GETRANGE, 0, 100),  # a new meter: range 100, position 50
            (MTR_GETPOS, 0, 50),
            (MTR_SETPOS, 0x10003, 0),  # only the low 16 bits are kept
            (MTR_GETPOS, 0, 3),
            (MTR_SETRANGE, 0x10000, 0),
            (MTR_GETRANGE, 0, 0),
            (WM_GETDLGCODE, 0, DLGC_STATIC),
        ]
        events, _ = wt.run_stub(build(FILES), steps=[wt.DIALOG] + [
            wt.send(METER, message, wparam) for message, wparam, _ in sends] + [
            wt.click(CLOSE), wt.EXIT])
        self.assertEqual(wt.results(events), [answer for _, _, answer in sends])

    def test_small_archive_delays_the_meter_and_ignores_ticks_under_a_box(self):
        # Less than a third is written at the question, so only the open box keeps the
        # ticks from showing the meter.
        sfx = self.build_pair(100000, 250000, "small.exe")
        self.assertLess(SfxFile(sfx).get_field("eocd_offset"), 0x80000)
        held, after, meter = self.run_held(sfx)
        self.assertEqual(meter, [100, 0, 100], "a hidden meter is not advanced")
        self.assertFalse(wt.control(held, METER)["visible"],
                         "ticks while the question is open do not show the meter")
        self.assertTrue(wt.control(held, STATUS)["visible"])
        self.assertEqual(wt.control(held, STATUS)["text"], "Unzipping first.bin")
        self.assertFalse(wt.control(after, METER)["visible"])


def crop_to_windows(path):
    """Trims the uniform desktop around the windows, when ImageMagick's convert is there."""
    if shutil.which("convert"):
        subprocess.run(["convert", path, "-trim", "+repage", path], timeout=60, check=False)


class AbortQuestion(unittest.TestCase):
    """Input queued behind the Unzip click reaches the message pump after the first piece
    of output is written."""

    DATA = random_bytes(10000, 4)
    ENTRIES = [("a.bin", DATA, STORED), ("b.txt", b"second\n", STORED)]

    def run_with_input(self, message, target, wparam, lparam, steps_after):
        sfx = build(self.ENTRIES, name="abort.exe")
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            trace = os.path.join(work.name, "trace.txt")
            events, code = wt.run_stub(sfx, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.post(target, message, wparam, lparam)] + steps_after,
                folder=folder, trace_path=trace)
            aborted = trace_says_aborted(trace)
            self.assertEqual(code, CANCELLED if aborted else 0)
            a_path = os.path.join(out, "a.bin")
            return (events, read(a_path) if os.path.exists(a_path) else None,
                    os.path.exists(os.path.join(out, "b.txt")), aborted)

    def test_input_aimed_at_the_dialog_asks(self):
        cases = [
            ("click on the folder field", WM_LBUTTONDOWN, FOLDER, MK_LBUTTON, 0x00050005),
            ("click on the meter", WM_LBUTTONDOWN, METER, MK_LBUTTON, 0x00050005),
            ("Enter on the dialog", WM_KEYDOWN, 0, VK_RETURN, 0x001C0001),
            ("click on the title bar", WM_NCLBUTTONDOWN, 0, HTCAPTION, 0),
        ]
        for name, message, target, wparam, lparam in cases:
            with self.subTest(name):
                events, a_data, b_written, aborted = self.run_with_input(
                    message, target, wparam, lparam,
                    [wt.press(wt.IDYES, ABORT_QUESTION), wt.EXIT])
                box = wt.boxes(events)[0]
                self.assertEqual((box["caption"], box["text"], box["icon"], box["buttons"]),
                                 (CAPTION, ABORT_QUESTION, "question", [wt.IDYES, wt.IDNO]))
                self.assertIsNone(a_data, "the file cut short is removed")
                self.assertFalse(b_written)
                self.assertTrue(aborted)

    def test_no_goes_on_and_other_input_does_not_ask(self):
        finish = [wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.click(CLOSE),
                  wt.EXIT]
        cases = [
            # name, message, target, wParam, lParam, the question is asked (and answered No)
            ("click answered No", WM_LBUTTONDOWN, FOLDER, MK_LBUTTON, 0x00050005, True),
            ("right click", WM_RBUTTONDOWN, EMPTY_STATIC, 0, 0x00050005, False),
            ("character without the transition bit", WM_CHAR, 0, ord("x"), 0x00000001, False),
        ]
        for name, message, target, wparam, lparam, asks in cases:
            with self.subTest(name):
                steps = ([wt.press(wt.IDNO, ABORT_QUESTION)] if asks else []) + finish
                events, a_data, b_written, aborted = self.run_with_input(
                    message, target, wparam, lparam, steps)
                self.assertEqual(len(wt.boxes(events)), 2 if asks else 1)
                self.assertEqual(a_data, self.DATA)
                self.assertTrue(b_written)
                self.assertFalse(aborted)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
