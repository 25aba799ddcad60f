"""Help, About and Run Vellox of the real self-extractor under Wine, and the folder the
field starts with when the file names none: each seen from outside, as the user sees it.
Run Vellox starts a small stand-in archiver (fake_archiver.c), which writes down the command
line it was given."""

import os
import tempfile
import time
import unittest
import zipfile

import winetest as wt
from crafted import ABOUT_TEXT, CAPTION, HELP_TEXT

CLOSE, HELP, FOLDER, ABOUT, RUN_ARCHIVER = 2, 104, 106, 112, 113
CANCELLED = 80  # the exit code of a dialog closed without a run
ARCHIVER_MISSING = ("Vellox not found on your system.\n\nVellox is the archiver that goes with "
                    "this self-extractor. It opens, creates, tests and updates Zip files, and "
                    "turns them into self-extracting files like this one. Once it is installed, "
                    "the Run Vellox button opens this file in it.")
ARCHIVER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_archiver.c")
START_WAIT = 20  # seconds the stand-in archiver may take to write down its command line

work = None
sfx = None


def setUpModule():
    global work, sfx
    wt.start()
    work = tempfile.TemporaryDirectory()
    archive = os.path.join(work.name, "plain.zip")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("readme.txt", b"nothing to see\n")
    sfx = wt.make_sfx(archive, os.path.join(work.name, "setup.exe"))


def tearDownModule():
    try:
        if wt._session.env:
            wt.set_archiver_command(None)
    finally:
        wt.stop()
        if work:
            work.cleanup()


def only_box(events):
    (box,) = wt.boxes(events)
    return box


def main_dialog_dumps(events):
    return [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"]


class HelpAndAbout(unittest.TestCase):
    def test_help_shows_message_38_with_the_whole_file_name(self):
        for name in ("setup.exe", "a-self-extractor-" + "n" * 190 + ".exe"):
            with self.subTest(length=len(name)):
                events, code = wt.run_stub(sfx, name=name, steps=[
                    wt.DIALOG, wt.click(HELP), wt.press(wt.IDOK, "To unzip all files in"),
                    wt.click(CLOSE), wt.EXIT])
                self.assertEqual(code, CANCELLED)
                box = only_box(events)
                self.assertEqual((box["caption"], box["text"], box["icon"], box["buttons"]),
                                 (CAPTION, HELP_TEXT % name, "none", [wt.IDOK]))

    def test_about_shows_message_43(self):
        events, code = wt.run_stub(sfx, steps=[
            wt.DIALOG, wt.click(ABOUT), wt.press(wt.IDOK, "was created by"), wt.click(CLOSE),
            wt.EXIT])
        self.assertEqual(code, CANCELLED)
        box = only_box(events)
        self.assertEqual((box["caption"], box["text"], box["icon"], box["buttons"]),
                         (CAPTION, ABOUT_TEXT, "none", [wt.IDOK]))


    def test_the_publisher_leaves_out_the_archiver_button_and_writes_the_about_text(self):
        about = "Acme Setup 2.0\n\u00a9 Acme Corp."
        own = wt.make_sfx(os.path.join(work.name, "plain.zip"), os.path.join(work.name, "own.exe"),
                          "--no-archiver-button", "--about", about)
        events, code = wt.run_stub(own, steps=[
            wt.DIALOG, wt.click(ABOUT), wt.press(wt.IDOK, "Acme Setup"), wt.click(CLOSE),
            wt.EXIT])
        self.assertEqual(code, CANCELLED)
        self.assertEqual(only_box(events)["text"], about)
        (dialog,) = wt.dialogs(events)
        ids = [c["id"] for c in dialog["controls"]]
        self.assertNotIn(RUN_ARCHIVER, ids)
        self.assertIn(ABOUT, ids)


class RunVellox(unittest.TestCase):
    def setUp(self):
        self.addCleanup(wt.set_archiver_command, None)

    def assert_message_27_and_the_dialog_stays(self):
        events, code = wt.run_stub(sfx, steps=[
            wt.DIALOG, wt.click(RUN_ARCHIVER), wt.press(wt.IDOK, "Vellox not found"), wt.DUMP,
            wt.click(CLOSE), wt.EXIT])
        self.assertEqual(code, CANCELLED)
        box = only_box(events)
        self.assertEqual((box["caption"], box["text"], box["icon"]),
                         (CAPTION, ARCHIVER_MISSING, "none"))
        self.assertTrue(main_dialog_dumps(events), "the dialog is still open after the box")

    def test_without_an_open_command_it_shows_message_27(self):
        wt.set_archiver_command(None)
        self.assert_message_27_and_the_dialog_stays()

    def test_an_open_command_naming_a_missing_program_shows_message_27(self):
        wt.set_archiver_command('"C:\\No Such Folder\\vellox.exe" "%1"')
        self.assert_message_27_and_the_dialog_stays()

    def test_archiver_under_a_quoted_path_gets_the_quoted_self_path(self):
        with wt.run_folder() as folder:
            home = os.path.join(folder, "Vellox Test")
            os.makedirs(home)
            archiver = wt.build_program(ARCHIVER_SOURCE, os.path.join(home, "vellox.exe"))
            wt.set_archiver_command('"%s" "%%1"' % wt.windows_path(archiver))
            events, code = wt.run_stub(sfx, steps=[wt.DIALOG, wt.click(RUN_ARCHIVER), wt.EXIT],
                                       folder=folder)
            self.assertEqual(code, CANCELLED, "the dialog closed, without a run, once the archiver started")
            self.assertEqual(wt.boxes(events), [])
            started = os.path.join(home, "started.txt")
            deadline = time.monotonic() + START_WAIT
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.1)
            with open(started, "rb") as f:
                command_line = f.read().decode("latin-1")
        self.assertEqual(command_line, '"%s" "%s"' % (wt.windows_path(archiver),
                                                      wt.windows_path(os.path.join(folder, "setup.exe"))))


class DefaultFolder(unittest.TestCase):
    def test_tmp_then_temp_fill_the_folder_field(self):
        cases = [
            # steps that set the environment, the field's text
            ([wt.env("TMP", "C:\\from-tmp\\"), wt.env("TEMP", "C:\\from-temp")], "C:\\from-tmp"),
            ([wt.env("TMP", ""), wt.env("TEMP", "C:\\from-temp\\")], "C:\\from-temp"),
            ([wt.env("TMP"), wt.env("TEMP", "D:\\x")], "D:\\x"),
        ]
        for environment, field in cases:
            with self.subTest(field=field):
                events, code = wt.run_stub(sfx, before=environment,
                                           steps=[wt.DIALOG, wt.click(CLOSE), wt.EXIT])
                self.assertEqual(code, CANCELLED)
                (dialog,) = wt.dialogs(events)
                self.assertEqual(wt.control(dialog, FOLDER)["text"], field)


wt.for_each_stub(globals())
