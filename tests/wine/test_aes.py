"""WinZip AES-256 in the real self-extractor under Wine, decrypted through the system's
CNG: a folder that make-sfx encrypted and a ZIP that 7z encrypted unpack with the password
typed into the dialog; a wrong password stops the run with message 6 before any file is
made; an archive whose encrypted data was changed ends with the bad-code text and leaves
no file behind."""

import hashlib
import os
import struct
import subprocess
import tempfile
import unittest

import winetest as wt

PASSWORD_CAPTION = "Vellox Self-Extractor - Password"
UNZIP, CLOSE, FOLDER = 1, 2, 106
FIELD, OK = 402, 1
PASSWORD = "aes sesame"
FILES = {"readme.txt": b"Strongly protected.\r\n" * 300,
         "data/noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(70000))}

work = None
built = None
from_7z = None
changed = None


def setUpModule():
    global work, built, from_7z, changed
    wt.start()
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)
    password_file = os.path.join(work.name, "password.txt")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    built = wt.make_sfx(source, os.path.join(work.name, "built.exe"), "--encrypt",
                        "--password-file", password_file)
    archive = os.path.join(work.name, "seven.zip")
    subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD, archive, "."],
                   cwd=source, check=True, capture_output=True, timeout=60)
    from_7z = wt.make_sfx(archive, os.path.join(work.name, "seven.exe"))
    changed = os.path.join(work.name, "changed.exe")
    with open(built, "rb") as f:
        data = bytearray(f.read())
    name_at = data.index(b"data/noise.bin")  # the first entry's name in its local header
    data[name_at + len("data/noise.bin") + 11 + 18 + 500] ^= 0x01  # extra field, salt, verifier
    with open(changed, "wb") as f:
        f.write(data)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def first_entry_verifier(path):
    """The salt and the verifier of the first AES entry, for finding a wrong password."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data/noise.bin") - 30  # the first file; a folder entry leads
    name_length, extra_length = struct.unpack("<HH", data[at + 26:at + 30])
    start = at + 30 + name_length + extra_length
    return data[start:start + 16], data[start + 16:start + 18]


def failing_password(path):
    salt, verifier = first_entry_verifier(path)
    for n in range(1000):
        candidate = "not it %d" % n
        if hashlib.pbkdf2_hmac("sha1", candidate.encode(), salt, 1000, 66)[64:] != verifier:
            return candidate
    raise AssertionError("no failing password found")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def typed(password, then, out):
    return [wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
            wt.other(PASSWORD_CAPTION), wt.other_text(FIELD, password), wt.other_click(OK)] + then


class AesSelfExtractor(unittest.TestCase):
    def test_typed_password_unpacks_what_the_builder_and_7z_encrypted(self):
        for what, sfx in (("make-sfx --encrypt", built), ("7z -mem=AES256", from_7z)):
            with self.subTest(what), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                events, code = wt.run_stub(sfx, steps=typed(PASSWORD, [
                    wt.press(wt.IDOK, "2 file(s) unzipped successfully"), wt.click(CLOSE),
                    wt.EXIT], out), folder=folder)
                self.assertEqual(code, 0)
                for name, data in FILES.items():
                    self.assertEqual(read(os.path.join(out, name)), data, name)

    def test_wrong_password_is_refused_before_any_file_is_made(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            events, code = wt.run_stub(built, steps=typed(failing_password(built), [
                wt.press(wt.IDOK, "Incorrect password specified"), wt.EXIT], out),
                folder=folder)
            self.assertEqual(code, 82, "a wrong password")
            self.assertFalse(os.path.exists(os.path.join(out, "data", "noise.bin")))
        (box,) = wt.boxes(events)
        self.assertEqual(box["text"], "Incorrect password specified")

    def test_changed_data_ends_the_run_and_removes_the_file(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            expected = ("ZIP damaged: file %s: Bad authentication code.  Possible cause: file "
                        "transfer error." % wt.windows_path(os.path.join(out, "data", "noise.bin")))
            events, code = wt.run_stub(changed, steps=typed(PASSWORD, [
                wt.press(wt.IDOK, "Bad authentication code"), wt.EXIT], out), folder=folder)
            self.assertEqual(code, 2, "damaged data, as for a CRC failure")
            self.assertFalse(os.path.exists(os.path.join(out, "data", "noise.bin")),
                             "the file with the wrong code is removed")
        (box,) = wt.boxes(events)
        self.assertEqual(box["text"], expected)


wt.for_each_stub(globals())
