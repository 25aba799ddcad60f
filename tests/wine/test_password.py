"""The password dialog of the real self-extractor under Wine, for an archive that Info-ZIP
zip encrypted: the typed password unpacks it, a wrong one stops the run with message 6,
Cancel and an empty OK leave nothing written; a password outside ASCII, typed as it is,
unpacks archives encrypted with its UTF-8 or its ANSI bytes. A screenshot of the dialog
lands in the build folder. (Which control draws with the locale font cannot be seen from
outside: Wine answers no WM_GETFONT sent from another process.)"""

import os
import subprocess
import tempfile
import unittest

import winetest as wt
from crafted import CAPTION, PASSWORD_CAPTION, PASSWORD_PROMPT, WRONG_PASSWORD, failing_password
from sfxfile import SfxFile

UNZIP, CLOSE, FOLDER, STATUS = 1, 2, 106, 109
PROMPT, FIELD, OK, CANCEL = 401, 402, 1, 2
ES_PASSWORD = 0x20
CF_PASSWORD = 0x100
PASSWORD = "open sesame"
ABORTED_TRACE = b'set_window_text L"Unzip Aborted"'
FILES = {"readme.txt": b"Protected, but only from casual readers.\r\n" * 40,
         "data/numbers.txt": b"".join(b"%d\n" % i for i in range(3000))}

work = None
sfx = None
wrong = None


def setUpModule():
    global work, sfx, wrong
    wt.start()
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)
    archive = os.path.join(work.name, "protected.zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-e", "-P", PASSWORD, archive, "."], cwd=source,
                   check=True, timeout=60)
    # No --password: the builder marks an archive with encrypted entries itself.
    sfx = wt.make_sfx(archive, os.path.join(work.name, "protected.exe"))
    wrong = failing_password(archive)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prompt_and(steps, out):
    """The steps up to the password dialog for a run into `out`, then `steps`."""
    return [wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
            wt.other(PASSWORD_CAPTION)] + list(steps)


def main_dialog_dumps(events):
    return [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"]


class PasswordDialog(unittest.TestCase):
    def test_archive_is_marked_protected(self):
        self.assertTrue(SfxFile(sfx).get_field("flags") & CF_PASSWORD)

    def test_typed_password_unpacks_the_archive(self):
        shot = os.path.join(os.path.dirname(os.path.abspath(wt.HOST_DIR)),
                            "password-dialog-%s.png" % self.stub_kind)

        def capture(event):
            if event["event"] == "hold":
                wt.screenshot(shot)

        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, steps=prompt_and([
                wt.other_text(FIELD, PASSWORD), wt.HOLD, wt.other_click(OK),
                wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.click(CLOSE), wt.EXIT],
                out), folder=folder, on_event=capture)
            self.assertEqual(code, 0)
            for name, data in FILES.items():
                self.assertEqual(read(os.path.join(out, name)), data, name)
        (prompt,) = [e for e in events if e["event"] == "other"]
        self.assertEqual(prompt["caption"], PASSWORD_CAPTION)
        self.assertEqual(wt.control(prompt, PROMPT)["text"], PASSWORD_PROMPT)
        self.assertTrue(wt.control(prompt, FIELD)["style"] & ES_PASSWORD, "the field is masked")
        self.assertEqual(wt.control(prompt, FIELD)["text"], "", "the field starts empty")
        self.assertEqual((wt.control(prompt, OK)["text"], wt.control(prompt, CANCEL)["text"]),
                         ("OK", "Cancel"))
        self.assertTrue(os.path.getsize(shot) > 0)

    def test_wrong_password_shows_message_6_and_ends_the_run(self):
        with wt.run_folder() as folder:
            trace = os.path.join(folder, "trace.txt")
            events, code = wt.run_stub(sfx, steps=prompt_and([
                wt.other_text(FIELD, wrong), wt.other_click(OK),
                wt.press(wt.IDOK, WRONG_PASSWORD), wt.EXIT],
                os.path.join(folder, "out")), folder=folder, trace_path=trace)
            self.assertEqual(code, 82, "a wrong password")
            self.assertIn(ABORTED_TRACE, read(trace), "the status line says Unzip Aborted")
            self.assertFalse(os.path.exists(os.path.join(folder, "out", "readme.txt")))
        (box,) = wt.boxes(events)
        self.assertEqual((box["caption"], box["text"], box["icon"]),
                         (CAPTION, WRONG_PASSWORD, "error"))

    def test_cancel_returns_to_the_dialog_with_nothing_written(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, steps=prompt_and([
                wt.other_click(CANCEL), wt.DUMP, wt.click(CLOSE), wt.EXIT], out), folder=folder)
            self.assertEqual(code, 80, "closed without a run")
            self.assertFalse(os.path.exists(out), "nothing was written")
        self.assertEqual(wt.boxes(events), [])
        (after,) = main_dialog_dumps(events)
        self.assertTrue(wt.control(after, UNZIP)["enabled"])
        self.assertEqual(wt.control(after, STATUS)["text"], "")

    def test_ok_with_an_empty_field_keeps_the_prompt_open(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(sfx, steps=prompt_and([
                wt.other_click(OK), wt.DUMP, wt.other_text(FIELD, PASSWORD), wt.other_click(OK),
                wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.click(CLOSE), wt.EXIT],
                out), folder=folder)
            self.assertEqual(code, 0)
            self.assertEqual(read(os.path.join(out, "readme.txt")), FILES["readme.txt"])
        dumped = [e["caption"] for e in events if e["event"] == "dump"]
        self.assertIn(PASSWORD_CAPTION, dumped, "the prompt is still open after the empty OK")


# "pässwörd" as each archiver turns it into bytes: the builder and Info-ZIP zip on Linux
# take its UTF-8 bytes; an archiver on Windows that works in the ANSI code page takes
# Windows-1252 bytes (the code page of the test prefix). 7-Zip makes no such archive: it
# refuses a ZIP password outside ASCII (E_INVALIDARG).
WORD = "p\u00e4ssw\u00f6rd"
CYRILLIC = "\u043f\u0430\u0440\u043e\u043b\u044c"


def builder_encrypted(word, name):
    source = os.path.join(work.name, "source")
    password_file = os.path.join(work.name, name + ".password")
    with open(password_file, "wb") as f:
        f.write(word.encode() + b"\n")
    return wt.make_sfx(source, os.path.join(work.name, name + ".exe"), "--encrypt",
                       "--password-file", password_file)


def zip_encrypted(password_bytes, name):
    archive = os.path.join(work.name, name + ".zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-P", password_bytes, archive, "."],
                   cwd=os.path.join(work.name, "source"), check=True, timeout=60)
    return wt.make_sfx(archive, os.path.join(work.name, name + ".exe"))


class PasswordInAnyLanguage(unittest.TestCase):
    def test_the_word_typed_unpacks_what_each_archiver_encrypted(self):
        cases = [
            # name, self-extractor, the word typed at the prompt
            ("builder", lambda: builder_encrypted(WORD, "builder"), WORD),
            ("builder, Cyrillic", lambda: builder_encrypted(CYRILLIC, "cyrillic"), CYRILLIC),
            ("zip -P in UTF-8", lambda: zip_encrypted(WORD.encode(), "zip-utf8"), WORD),
            ("zip -P in Windows-1252", lambda: zip_encrypted(WORD.encode("cp1252"), "zip-ansi"),
             WORD),
        ]
        for name, make, typed in cases:
            with self.subTest(name), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                events, code = wt.run_stub(make(), steps=prompt_and([
                    wt.other_text(FIELD, typed), wt.other_click(OK),
                    wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.click(CLOSE),
                    wt.EXIT], out), folder=folder)
                self.assertEqual(code, 0)
                self.assertEqual([b["text"] for b in wt.boxes(events)],
                                 ["2 file(s) unzipped successfully"])
                for file_name, data in FILES.items():
                    self.assertEqual(read(os.path.join(out, file_name)), data, file_name)


wt.for_each_stub(globals())
