"""The real self-extractor's command line under Wine: a wrong word ends the run with code 10
before anything is written, in silent mode without a window and otherwise in one box that
names it; a switch may follow the folder; a password outside ASCII given by /password:
opens what the builder encrypted with its UTF-8 bytes and what Info-ZIP zip encrypted with
its ANSI bytes, for the traditional cipher and for AES."""

import os
import subprocess
import unittest
import zipfile

import winetest as wt

FILES = {"readme.txt": b"Unpacked by the command-line tests.\r\n" * 20,
         "sub/tool.dat": bytes(range(256)) * 4}
WORD = "S3cret-p\u00e4ssw\u00f6rd"
WRONG = "Wrong command line: "

work = None


wt.session_with_work_folder(globals(), FILES)


def build(name, *options, source="source"):
    return wt.make_sfx(os.path.join(work.name, source), os.path.join(work.name, name + ".exe"),
                       *options)


def builder_encrypted(name, cipher):
    password_file = os.path.join(work.name, name + ".password")
    with open(password_file, "wb") as f:
        f.write(WORD.encode() + b"\n")
    return build(name, cipher, "--password-file", password_file)


def zip_encrypted_ansi(name):
    archive = os.path.join(work.name, name + ".zip")
    subprocess.run(["zip", "-q", "-r", "-X", "-P", WORD.encode("cp1252"), archive, "."],
                   cwd=os.path.join(work.name, "source"), check=True, timeout=60)
    return wt.make_sfx(archive, os.path.join(work.name, name + ".exe"))


def tree(root):
    found = {}
    for parent, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(parent, name), "rb") as f:
                found[os.path.relpath(os.path.join(parent, name), root).replace(os.sep, "/")] = f.read()
    return found


class WrongWords(unittest.TestCase):
    def test_each_mode_ends_with_10_naming_the_word_and_writes_nothing(self):
        sfx = build("plain")
        cases = [
            # name, tail (OUT: the destination), shows a box
            ("silent, unknown switch", "/silent /bogus OUT", False),
            ("silent, a second folder", "/silent OUT /overwrite OUT2", False),
            ("unattended, unknown switch", "/auto OUT /bogus", True),
            ("dialog, a short switch", "/s", True),
        ]
        for name, tail, box in cases:
            with self.subTest(name), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                tail = tail.replace("OUT2", wt.windows_path(out) + "2")
                tail = tail.replace("OUT", wt.windows_path(out))
                steps = [wt.press(wt.IDOK, WRONG), wt.EXIT] if box else [wt.EXIT]
                events, code = wt.run_stub(sfx, tail, steps, folder=folder)
                self.assertEqual(code, 10)
                self.assertEqual(wt.dialogs(events), [])
                texts = [b["text"] for b in wt.boxes(events)]
                if box:
                    self.assertEqual(len(texts), 1, texts)
                    self.assertTrue(texts[0].startswith(WRONG), texts[0])
                    self.assertIn("/silent [FOLDER]", texts[0])
                else:
                    self.assertEqual([e for e in events if e["event"] == "window"], [])
                self.assertEqual(sorted(os.listdir(folder)), ["driver-script.txt", "plain.exe"],
                                 "nothing written")
                self.assertFalse(os.path.exists(os.path.join(wt.PREFIX, "drive_c", "bogus")))

    def test_a_switch_after_the_folder_is_a_switch(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            wt.write_tree(out, {"readme.txt": b"old\r\n"})
            events, code = wt.run_stub(build("plain"), "/silent %s /overwrite" % wt.windows_path(out),
                                       [wt.EXIT], folder=folder)
            self.assertEqual((code, wt.boxes(events)), (0, []))
            self.assertEqual(tree(out), FILES)


    def test_forward_slashes_lead_files_and_folders_to_one_place(self):
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            rooted = wt.windows_path(out)[2:].replace("\\", "/")  # /users/.../out, on C:
            events, code = wt.run_stub(build("plain"), "/silent " + rooted, [wt.EXIT],
                                       folder=folder)
            self.assertEqual((code, wt.boxes(events)), (0, []))
            self.assertEqual(tree(out), FILES)
            self.assertTrue(os.path.isdir(os.path.join(out, "sub")))


class SilentPassword(unittest.TestCase):
    def test_a_password_outside_ascii_opens_both_forms_and_both_ciphers(self):
        cases = [
            ("builder, AES-256, UTF-8", lambda: builder_encrypted("aes", "--encrypt")),
            ("builder, traditional, UTF-8",
             lambda: builder_encrypted("zipcrypto", "--encrypt=zipcrypto")),
            ("zip -P, traditional, Windows-1252", lambda: zip_encrypted_ansi("zip-ansi")),
        ]
        for name, make in cases:
            with self.subTest(name), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                events, code = wt.run_stub(make(), "/silent /password:%s %s"
                                           % (WORD, wt.windows_path(out)), [wt.EXIT],
                                           folder=folder, env={"LC_ALL": "C.UTF-8"})
                self.assertEqual((code, wt.boxes(events)), (0, []))
                self.assertEqual(tree(out), FILES)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
