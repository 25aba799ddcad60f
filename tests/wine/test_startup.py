"""Start-up of the real self-extractor under Wine: the checks of its own file, "-info" and
the start-up message, each seen from outside as the user sees it (the message box, its
caption, icon and buttons) and ending with the exit code of its kind."""

import os
import struct
import tempfile
import unittest
import zipfile

import winetest as wt
import sfxfile
from sfxfile import SfxFile

CAPTION = "Vellox Self-Extractor"
HEADER_CORRUPT = ("Vellox Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
NEEDS_WIN95 = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
INFO = "Made for the start-up tests -win32 -le"
DAMAGED_CODE, CANCELLED = 3, 80  # exit codes: this file is damaged; closed without a run
CLOSE = 2
SECURITY_DIRECTORY = 4  # the data directory of an Authenticode signature

# After the error box is answered the program must end without showing anything else.
ERROR_THEN_END = [wt.press(wt.IDOK), wt.EXIT]
DIALOG_THEN_CLOSE = [wt.DIALOG, wt.click(CLOSE), wt.EXIT]

work = None


def setUpModule():
    global work
    wt.start()
    work = tempfile.TemporaryDirectory()
    with zipfile.ZipFile(os.path.join(work.name, "input.zip"), "w",
                         zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "Unpacked by the start-up tests.\r\n" * 40)
        z.writestr("data/numbers.bin", bytes(range(256)) * 16)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def build(*options):
    """A fresh self-extractor of the fixture archive, opened for patching."""
    path = os.path.join(work.name, "built.exe")
    wt.make_sfx(os.path.join(work.name, "input.zip"), path, "--info", INFO, *options)
    return SfxFile(path)


def save(sfx, name="setup.exe"):
    path = os.path.join(work.name, name)
    sfx.write(path)
    return path


def slack_byte(sfx):
    """A byte of the stub inside the CRC stretch that the loader never maps: the padding
    after a section's contents up to the file alignment."""
    for section in sfx.sections():
        if section["raw_size"] > section["virtual_size"]:
            at = section["raw_offset"] + section["virtual_size"]
            assert sfx.crc_start() <= at < sfx.get_field("text_block_offset")
            return at
    raise AssertionError("the stub has no section padding to damage")


def info_byte(sfx):
    start = sfx.data.find(INFO.encode(), sfx.get_field("text_block_offset"))
    assert 0 <= start < sfx.get_field("archive_start")
    return start + 5


def first_entry_data_byte(sfx):
    at = sfx.get_field("archive_start")
    name_length, extra_length = struct.unpack_from("<HH", sfx.data, at + 26)
    return at + 30 + name_length + extra_length + 4


def dos_stub_byte(sfx):
    at = sfx.data.find(b"This program cannot be run in DOS mode")
    assert 0 < at < sfx.e_lfanew
    return at + 5


def patch(**fields):
    """Changes ConfigBlock fields and makes the header CRC fit again."""
    def apply(sfx):
        for name, value in fields.items():
            sfx.set_field(name, value)
        sfx.recompute_crc()
    return apply


def flip(where):
    return lambda sfx: sfx.flip_byte(where(sfx))


def both(*changes):
    def apply(sfx):
        for change in changes:
            change(sfx)
    return apply


def change_pe_checksum(sfx):
    struct.pack_into("<I", sfx.data, sfx.pe_checksum_offset, sfx.pe_checksum ^ 0x5A5A)


def assert_error_box(test, events, text):
    (box,) = wt.boxes(events)
    test.assertEqual(box["text"], text)
    test.assertEqual((box["caption"], box["icon"], box["buttons"]), (CAPTION, "error", [wt.IDOK]))


class IntegrityChecks(unittest.TestCase):
    def test_damage_is_reported_before_anything_else(self):
        no_crc_over_headers = ("--no-crc-after-headers",)
        cases = [
            # name, make-sfx options, change, expected box text (None: start-up goes on)
            ("untouched file", (), None, None),
            ("stub byte", (), flip(slack_byte), HEADER_CORRUPT),
            ("stub byte, no header CRC", (), both(flip(slack_byte), patch(header_crc=0)), None),
            ("text block byte", (), flip(info_byte), HEADER_CORRUPT),
            ("archive byte", (), flip(first_entry_data_byte), None),
            ("PE checksum, CRC after headers", (), change_pe_checksum, None),
            ("PE checksum, CRC over headers", no_crc_over_headers, change_pe_checksum,
             HEADER_CORRUPT),
            ("DOS stub byte, CRC after headers", (), flip(dos_stub_byte), None),
            ("DOS stub byte, CRC over headers", no_crc_over_headers, flip(dos_stub_byte),
             HEADER_CORRUPT),
            ("end record past the end of the file",
             (), lambda sfx: patch(eocd_offset=len(sfx.data) + 100)(sfx), DAMAGED),
            ("end record offset off by one",
             (), lambda sfx: patch(eocd_offset=sfx.get_field("eocd_offset") + 1)(sfx), DAMAGED),
            ("no end record probe", (), patch(eocd_offset=0), None),
            ("other entry point expected",
             (), lambda sfx: patch(expected_entry_point=sfx.entry_point + 1)(sfx), DAMAGED),
            ("incomplete", (), patch(completeness_word=0), INCOMPLETE),
            ("incomplete with a damaged text block",
             (), both(patch(completeness_word=0), flip(info_byte)), HEADER_CORRUPT),
            ("incomplete with a bad end record",
             (), patch(completeness_word=0, eocd_offset=0xFFFFFF), DAMAGED),
        ]
        for name, options, change, expected in cases:
            with self.subTest(name):
                sfx = build(*options)
                if change:
                    change(sfx)
                steps = DIALOG_THEN_CLOSE if expected is None else ERROR_THEN_END
                events, code = wt.run_stub(save(sfx), "", steps)
                if expected is not None:
                    assert_error_box(self, events, expected)
                self.assertEqual(code, CANCELLED if expected is None else DAMAGED_CODE)

    def test_signed_file_still_passes_its_checks(self):
        with tempfile.TemporaryDirectory() as keys:
            signed = os.path.join(work.name, "signed.exe")
            sfxfile.sign(save(build(), "unsigned.exe"), signed, keys)
        sfx = SfxFile(signed)
        self.assertNotEqual(sfx.data_directory(SECURITY_DIRECTORY), (0, 0), "the file is signed")
        events, code = wt.run_stub(signed, "", DIALOG_THEN_CLOSE)
        self.assertEqual((len(wt.dialogs(events)), code), (1, CANCELLED))


class InfoSwitch(unittest.TestCase):
    def test_info_text_is_shown_unless_the_header_is_corrupt(self):
        cases = [
            # name, change, command tail, expected text, expected icon
            ("complete file", None, "-info", INFO, "none"),
            ("a word among others", None, "/auto C:\\x -info", INFO, "none"),
            ("in capitals", None, "-INFO", INFO, "none"),
            ("incomplete file", patch(completeness_word=0), "-info", INFO, "none"),
            ("damaged header", flip(info_byte), "-info", HEADER_CORRUPT, "error"),
        ]
        for name, change, tail, text, icon in cases:
            with self.subTest(name):
                sfx = build()
                if change:
                    change(sfx)
                events, code = wt.run_stub(save(sfx), tail, ERROR_THEN_END)
                (box,) = wt.boxes(events)
                self.assertEqual((box["text"], box["caption"]), (text, CAPTION))
                self.assertEqual((box["icon"], box["buttons"]), (icon, [wt.IDOK]))
                self.assertEqual(code, 0 if icon == "none" else DAMAGED_CODE)

    def test_info_inside_a_word_is_no_switch(self):
        for tail in ("x-infoy", "/noauto Z:\\deploy\\sys-info"):
            with self.subTest(tail):
                events, code = wt.run_stub(save(build()), tail, DIALOG_THEN_CLOSE)
                self.assertEqual((wt.boxes(events), code), ([], CANCELLED))


class StartupMessage(unittest.TestCase):
    def test_buttons_caption_and_answer(self):
        message = "Welcome.\nThis installs the test files."
        ask, ok_cancel = "--startup-ask", "--ok-cancel"
        cases = [
            # make-sfx options, buttons, answer, goes on to the dialog, caption
            ((), [wt.IDOK], wt.IDOK, True, CAPTION),
            ((ok_cancel,), [wt.IDOK], wt.IDOK, True, CAPTION),
            ((ask,), [wt.IDYES, wt.IDNO], wt.IDYES, True, CAPTION),
            ((ask,), [wt.IDYES, wt.IDNO], wt.IDNO, False, CAPTION),
            ((ask, ok_cancel), [wt.IDOK, wt.IDCANCEL], wt.IDOK, True, CAPTION),
            ((ask, ok_cancel), [wt.IDOK, wt.IDCANCEL], wt.IDCANCEL, False, CAPTION),
            ((ask, "--title", "Test Setup"), [wt.IDYES, wt.IDNO], wt.IDNO, False, "Test Setup"),
            (("--title", "Test Setup"), [wt.IDOK], wt.IDOK, True, "Test Setup"),
        ]
        for options, buttons, answer, goes_on, caption in cases:
            with self.subTest(options=options, answer=answer):
                sfx = build("--message", message, *options)
                then = DIALOG_THEN_CLOSE if goes_on else [wt.EXIT]
                events, code = wt.run_stub(save(sfx), "", [wt.press(answer)] + then)
                (box,) = wt.boxes(events)
                self.assertEqual((box["text"], box["caption"]), (message, caption))
                self.assertEqual((box["icon"], box["buttons"]), ("none", buttons))
                self.assertEqual(len(wt.dialogs(events)), 1 if goes_on else 0)
                self.assertEqual(code, CANCELLED, "declined, or closed without a run")

    def test_texts_in_any_language_show_exactly(self):
        message = ("l'\u00e9t\u00e9 \u2014 \u041f\u0440\u0438\u0432\u0435\u0442, "
                   "\u3088\u3046\u3053\u305d")
        title = ("\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7 "
                 "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430")
        info = "\u00dcber \u2014 \u0438\u043d\u0444\u043e \u60c5\u5831"
        sfx = save(build("--message", message, "--title", title, "--title-in-window",
                         "--info", info), "texts.exe")
        events, code = wt.run_stub(sfx, "", [wt.press(wt.IDOK)] + DIALOG_THEN_CLOSE)
        (box,) = wt.boxes(events)
        self.assertEqual((box["text"], box["caption"]), (message, title))
        (dialog,) = wt.dialogs(events)
        self.assertEqual(dialog["caption"], title, "the title in the window")
        self.assertEqual(code, CANCELLED)
        events, code = wt.run_stub(sfx, "-info", ERROR_THEN_END)
        (box,) = wt.boxes(events)
        self.assertEqual((box["text"], box["caption"]), (info, CAPTION))
        self.assertEqual(code, 0)

    def test_unattended_mode_still_shows_the_message_first(self):
        sfx = build("--message", "Before the unattended run", "--startup-ask")
        events, code = wt.run_stub(save(sfx), "/auto", [wt.press(wt.IDNO), wt.EXIT])
        self.assertEqual([b["text"] for b in wt.boxes(events)], ["Before the unattended run"])
        self.assertEqual(code, CANCELLED)


class WindowsVersion(unittest.TestCase):
    """Wine reports an old system to one program name through its per-program defaults."""
    NAME = "oldsys.exe"

    def tearDown(self):
        wt.set_windows_version(self.NAME, None)

    def test_only_a_non_nt_system_older_than_4_is_refused(self):
        cases = [
            # Wine's version name, command tail, what comes: a box text or the dialog, exit code
            ("win31", "", NEEDS_WIN95, 81),
            ("win31", "-info", INFO, 0),  # "-info" is answered before the version test
            ("win98", "", None, CANCELLED),
        ]
        for version, tail, text, exit_code in cases:
            with self.subTest(version=version, tail=tail):
                wt.set_windows_version(self.NAME, version)
                steps = ERROR_THEN_END if text else DIALOG_THEN_CLOSE
                events, code = wt.run_stub(save(build(), self.NAME), tail, steps)
                if text:
                    (box,) = wt.boxes(events)
                    self.assertEqual((box["text"], box["caption"]), (text, CAPTION))
                    self.assertEqual((box["icon"], box["buttons"]), ("none", [wt.IDOK]))
                else:
                    self.assertEqual(wt.boxes(events), [])
                    self.assertEqual(len(wt.dialogs(events)), 1)
                self.assertEqual(code, exit_code)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
