"""make-sfx --texts FILE: the sender's texts, written behind the text block as a key byte
and the UTF-8 text with its terminator each. A file that says nothing new leaves the
self-extractor as without the option; a wrong file is refused with exit code 1, naming
the line and the key, and nothing is written."""

import os
import unittest

from test_make_sfx import BuilderTestCase, run_make_sfx
from sfxfile import SfxFile  # importable once test_make_sfx has set the path

# Keys whose defaults hold placeholders.
PLACEHOLDER_KEYS = {"INSERT_DISK", "PROGRAM_NOT_RUN", "CANT_RUN", "BAD_LABEL", "KEPT_FILE", "TESTED",
                    "VOLUME_MISSING", "OVERWRITE_QUESTION", "VOLUME_WRONG", "BAD_CODE", "UNZIPPED",
                    "INTRO", "UNSAFE_NAME", "CANT_CREATE", "BAD_CRC", "CANT_CREATE_FOLDER", "UNZIPPING",
                    "WRITE_ERROR", "READ_ERROR", "HELP", "BAD_DRIVE"}
CF_TEXTS_UTF8 = 0x200000
# The stub's numbers of some keys (src/base/text_keys.h).
INSERT_DISK, UNZIPPED, BAD_CRC, CAPTION, UNZIP_BUTTON = 1, 21, 30, 53, 57

GERMAN = ("# Deutsch\n"
          "UNZIP_BUTTON=&Entpacken\n"
          "INSERT_DISK=Bitte Datentr\u00e4ger %d in Laufwerk %s einlegen.\n"
          "  CAPTION = Vellox Selbstentpacker\r\n"
          "\n"
          "UNZIPPED=%d Datei(en) entpackt: 100 %%\\nFertig.\n")


class TextsTests(BuilderTestCase):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def after_texts(self, sfx):
        """The bytes between the five texts and the archive."""
        start = sfx.get_field("text_block_offset")
        raw = bytes(sfx.data[start:sfx.get_field("archive_start")])
        at = 0
        for _ in range(5):
            at = raw.index(b"\0", at) + 1
        return raw[at:]

    def test_texts_follow_the_block_in_key_order(self):
        texts = self.write("de.txt", "\ufeff" + GERMAN)
        sfx = SfxFile(self.build(self.sample_zip(), "--texts", texts))
        expected = (bytes([INSERT_DISK]) + "Bitte Datentr\u00e4ger %d in Laufwerk %s einlegen.\0".encode()
                    + bytes([UNZIPPED]) + b"%d Datei(en) entpackt: 100 %%\nFertig.\0"
                    + bytes([CAPTION]) + b"Vellox Selbstentpacker\0"
                    + bytes([UNZIP_BUTTON]) + b"&Entpacken\0")
        self.assertEqual(self.after_texts(sfx), expected)
        self.assertTrue(sfx.get_field("flags") & CF_TEXTS_UTF8, "the other texts read as UTF-8 too")
        self.assertEqual(sfx.compute_crc(), sfx.get_field("header_crc"), "the texts are covered")

    def test_a_file_with_nothing_new_changes_nothing(self):
        plain = self.build(self.sample_zip(), "--info", "i", name="plain.exe")
        for name, contents in (("empty.txt", ""),
                               ("same.txt", "# the defaults restated\nUNZIP_BUTTON=&Unzip\n"
                                            "BAD_CRC=ZIP damaged: file %s: Bad CRC %08lx (should be "
                                            "%08lx).  Possible cause: file transfer error.\n")):
            with self.subTest(name):
                made = self.build(self.sample_zip(), "--info", "i", "--texts",
                                  self.write(name, contents), name=name + ".exe")
                with open(plain, "rb") as a, open(made, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_wrong_files_are_refused_naming_the_key(self):
        cases = [
            ("unknown key", "UNZIP_BUTON=&Entpacken\n", ["line.txt:1", "unknown key UNZIP_BUTON"]),
            ("placeholder kind", "INSERT_DISK=Datentr\u00e4ger %s in %s\n",
             ["INSERT_DISK", "%s, %s", "%d, %s"]),
            ("placeholder count", "INSERT_DISK=Datentr\u00e4ger %d einlegen\n", ["INSERT_DISK", "%d;"]),
            ("one placeholder more", "BAD_CRC=%s %08lx %08lx %d\n", ["BAD_CRC"]),
            ("placeholder order", "INSERT_DISK=Laufwerk %s, Datentr\u00e4ger %d\n",
             ["INSERT_DISK", "%s, %d"]),
            ("a % that starts none", "UNZIPPED=%d Dateien, 100%\n", ["UNZIPPED", "write %%"]),
            ("a % in a text shown as it is", "DAMAGED=Zu 50 %% besch\u00e4digt\n", ["DAMAGED", "no %"]),
            ("not UTF-8", b"# ok\nCLOSE_BUTTON=&Schlie\xdfen\n", ["line.txt:2", "CLOSE_BUTTON", "not UTF-8"]),
            ("over its limit", "CAPTION=" + "\u65e5" * 22 + "\n", ["CAPTION", "66 bytes", "at most 64"]),
            ("given twice", "OK_BUTTON=OK\nOK_BUTTON=Gut\n", ["line.txt:2", "OK_BUTTON", "twice"]),
            ("empty", "HELP_BUTTON=\n", ["HELP_BUTTON", "empty"]),
            ("no equals sign", "HELP_BUTTON\n", ["line.txt:1", "KEY=text"]),
        ]
        for what, contents, fragments in cases:
            with self.subTest(what):
                texts = self.write("line.txt", contents)
                output = self.path("refused-%d.exe" % len(what))
                result = run_make_sfx("--texts", texts, self.stub, self.sample_zip(), output)
                self.assertEqual(result.returncode, 1, result.stderr)
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_about_from_both_options_is_refused(self):
        texts = self.write("about.txt", "ABOUT=\u00dcber dieses Programm\n")
        result = run_make_sfx("--about", "x", "--texts", texts, self.stub, self.sample_zip(),
                              self.path("refused.exe"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("ABOUT", result.stderr)

    def test_the_help_and_the_readme_name_every_key(self):
        help_text = " ".join(run_make_sfx("--help").stdout.split())  # the help is wrapped
        keys = help_text.split("The keys (README.md shows their defaults): ")[1].split(".")[0].split()
        self.assertEqual(len(keys), 53)
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        for key in keys:
            self.assertIn("| `%s` |" % key, readme)
        texts = self.write("all.txt", "".join("%s=%s\n" % (k, k.lower()) for k in keys
                                              if k not in PLACEHOLDER_KEYS))
        self.build(self.sample_zip(), "--texts", texts)


if __name__ == "__main__":
    unittest.main()
