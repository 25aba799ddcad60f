"""make-sfx tells the publisher at build time what would fail at the end user's: a --run
program that is not in the archive, a --version-info key Windows does not show (naming the
nearest known one). Warnings by default, refusals with --strict; -q keeps the warnings
quiet but not the refusals."""

import os
import unittest

from test_make_sfx import BuilderTestCase, run_make_sfx
from sfxfile import SfxFile  # importable once test_make_sfx has set the path

CF_TEXTS_UTF8 = 0x200000
CF_NO_ARCHIVER_BUTTON = 0x20000000


class BuildWarnings(BuilderTestCase):
    def test_warnings_and_strict_refusals(self):
        source = self.sample_zip()
        run_missing = "the program of --run, setup.exe, is not in the archive"
        cases = [
            # what, options, warning (None: none)
            ("a program in the archive", ["--run", "readme.txt /q"], None),
            ("in another case and with back slashes", ["--run", "\"DOCS\\Manual.txt\" x"], None),
            ("a program not in the archive", ["--run", "setup.exe /q"], run_missing),
            ("a quoted program not in the archive", ["--run", "\"bin\\my setup.exe\""],
             "the program of --run, bin\\my setup.exe, is not in the archive"),
            ("a known key", ["--version-info", "ProductName=X"], None),
            ("a key in the wrong case", ["--version-info", "Productname=X"],
             "--version-info key Productname is not one Windows shows; the nearest is ProductName"),
            ("a key of its own", ["--version-info", "Comment=1"],
             "--version-info key Comment is not one Windows shows; the nearest is Comments"),
        ]
        for what, options, warning in cases:
            with self.subTest(what):
                output = self.path("out.exe")
                result = run_make_sfx(*options, self.stub, source, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                if warning:
                    self.assertIn("make-sfx: warning: " + warning, result.stderr)
                else:
                    self.assertNotIn("warning", result.stderr)
                os.remove(output)
                quiet = run_make_sfx("-q", *options, self.stub, source, output)
                self.assertEqual((quiet.returncode, quiet.stderr), (0, ""))
                os.remove(output)
                strict = run_make_sfx("--strict", "-q", *options, self.stub, source, output)
                if warning:
                    self.assertEqual(strict.returncode, 1)
                    self.assertIn(warning, strict.stderr)
                    self.assertFalse(os.path.exists(output))
                else:
                    self.assertEqual(strict.returncode, 0, strict.stderr)


class PublisherDialog(BuilderTestCase):
    """--no-archiver-button sets its flag; --about goes into text 2 of the text block, which
    older stubs read past, within the limit of the stub's buffer."""

    def test_the_two_options_in_the_image(self):
        source = self.sample_zip()
        plain = SfxFile(self.build(source, name="plain.exe"))
        self.assertEqual(plain.text_block()[1], b"")
        self.assertFalse(plain.get_field("flags") & CF_NO_ARCHIVER_BUTTON)
        about = "Acme Setup 2.0\n\u00a9 Acme"
        own = SfxFile(self.build(source, "--no-archiver-button", "--about", about, name="own.exe"))
        self.assertEqual(own.text_block()[1], about.encode())
        self.assertEqual(own.get_field("flags") & (CF_NO_ARCHIVER_BUTTON | CF_TEXTS_UTF8),
                         CF_NO_ARCHIVER_BUTTON | CF_TEXTS_UTF8)
        self.build(source, "--about", "a" * 511, name="longest.exe")
        refused = run_make_sfx("--about", "a" * 512, self.stub, source, self.path("long.exe"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("About text (--about) is 512 bytes", refused.stderr)


if __name__ == "__main__":
    unittest.main()
