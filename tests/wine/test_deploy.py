"""The real self-extractor in a deployment script under Wine: silent runs that show no
window at all (the driver reports every window it sees), each ending with the exit code of
its kind and its text in the /log: file; the default folder's %NAME%; "-info" inside a
folder name."""

import os
import tempfile
import unittest
import zipfile

import winetest as wt
from crafted import sneaked_sfx, zip_bytes
from sfxfile import SfxFile

README = b"Unpacked by the deployment tests.\r\n" * 20
HEADER_CORRUPT = ("Vellox Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")

work = None


def setUpModule():
    global work
    wt.start()
    work = tempfile.TemporaryDirectory()
    with zipfile.ZipFile(os.path.join(work.name, "input.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", README)
        z.writestr("bin/tool.dat", bytes(range(256)) * 8)


def tearDownModule():
    wt.stop()
    if work:
        work.cleanup()


def build(*options, source="input.zip", name="setup.exe"):
    return wt.make_sfx(os.path.join(work.name, source), os.path.join(work.name, name), *options)


def crafted(entries, name):
    path = os.path.join(work.name, name + ".zip")
    with open(path, "wb") as f:
        f.write(zip_bytes(entries))
    return build(source=name + ".zip", name=name + ".exe")


def with_flipped_byte(sfx_path, where):
    sfx = SfxFile(sfx_path)
    sfx.flip_byte(where(sfx), 0x01)
    path = sfx_path[:-4] + "-" + where.__name__ + ".exe"
    sfx.write(path)
    return path


def cut_short(sfx_path):
    """The file cut inside its first entry's data, without the end-record probe that would
    call it damaged at start-up."""
    sfx = SfxFile(sfx_path)
    sfx.set_field("eocd_offset", 0)
    sfx.recompute_crc()
    sfx.recompute_pe_checksum()
    del sfx.data[sfx.get_field("archive_start") + 60:]
    path = sfx_path[:-4] + "-short.exe"
    sfx.write(path)
    return path


def first_data_byte(sfx):
    return sfx.data.find(b"written first") + 3


def text_block_byte(sfx):
    return sfx.get_field("text_block_offset")


def central_name_byte(sfx):
    """The first byte of the first entry's name in the central directory (the last copy)."""
    return sfx.data.rfind(b"readme.txt")


def encrypted():
    password_file = os.path.join(work.name, "password.txt")
    with open(password_file, "w") as f:
        f.write("open sesame\n")
    source = os.path.join(work.name, "secret")
    wt.write_tree(source, {"secret.txt": b"hidden\r\n"})
    return wt.make_sfx(source, os.path.join(work.name, "secret.exe"), "--encrypt",
                       "--password-file", password_file)


class SilentRuns(unittest.TestCase):
    def run_silent(self, sfx, tail, existing=None):
        """Runs `sfx` with `tail` (OUT: the destination, LOG: the log file) in a fresh
        folder; no window may appear. Answers the exit code, the log's lines with out\\'s
        Windows path written OUT, and what out\\ holds."""
        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            if existing:
                wt.write_tree(out, existing)
            log = os.path.join(folder, "setup.log")
            tail = tail.replace("OUT", wt.windows_path(out)).replace("LOG", wt.windows_path(log))
            events, code = wt.run_stub(sfx, tail, [wt.EXIT], folder=folder)
            windows = [e for e in events if e["event"] in ("window", "dialog")]
            self.assertEqual(windows, [], "a silent run shows no window")
            text = ""
            if os.path.exists(log):
                with open(log, "rb") as f:
                    text = f.read().decode("latin-1")
            unpacked = sorted(os.listdir(out)) if os.path.isdir(out) else []
        lines = [line for line in text.replace(wt.windows_path(out), "OUT").split("\r\n") if line]
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", "each line has its time")
        lines = [line[20:] for line in lines]
        self.last_log = lines
        # The lines every run writes: the start, the folder, the end with the exit code.
        events = [line for line in lines if line.startswith(("start: ", "silent run into ", "end: "))]
        if lines:
            self.assertTrue(lines[0].startswith("start: Vellox Self-Extractor "), lines)
            self.assertEqual(lines[-1], "end: exit code %d" % code)
        return code, [line for line in lines if line not in events], unpacked

    def test_each_outcome_ends_with_its_code_and_log_text(self):
        plain = build()
        damaged_entry = with_flipped_byte(
            crafted([(b"first.txt", b"written first\r\n", 0)], "crc"), first_data_byte)
        # The builder refuses the name: it goes in as a stand-in, written over afterwards.
        unsafe = sneaked_sfx(work.name, [(b"before.txt", b"fine\r\n", 0), (b"../evil.txt", b"x", 0)],
                             "unsafe", sneak=[b"../evil.txt"])
        # Windows makes the folder "a ." as "a" and then cannot make the file "a .\b".
        uncreatable = sneaked_sfx(work.name, [(b"before.txt", b"fine\r\n", 0), (b"a ./b", b"x", 0)],
                                  "uncreatable", sneak=[b"a ./b"])
        secret = encrypted()
        kept = "File OUT\\readme.txt already exists.  Kept the existing file."
        cases = [
            # name, file, tail, existing files, exit code, log lines (OUT: the folder), unpacked
            ("everything unpacked", plain, "/silent /log:LOG OUT", None, 0,
             ["2 file(s) unzipped successfully"], ["bin", "readme.txt"]),
            ("existing file kept", plain, "/silent /log:LOG OUT", {"readme.txt": b"old\r\n"},
             1, [kept, "1 file(s) unzipped successfully"], ["bin", "readme.txt"]),
            ("existing file replaced", plain, "/silent /overwrite /log:LOG OUT",
             {"readme.txt": b"old\r\n"}, 0, ["2 file(s) unzipped successfully"],
             ["bin", "readme.txt"]),
            ("damaged file", with_flipped_byte(plain, text_block_byte), "/silent /log:LOG OUT", None, 3,
             [HEADER_CORRUPT], []),
            # A reader of the directory would see another name than the one written.
            ("central directory naming another file", with_flipped_byte(plain, central_name_byte),
             "/silent /log:LOG OUT", None, 3, [DAMAGED], []),
            ("CRC error", damaged_entry, "/silent /log:\"LOG\" OUT", None, 2,
             ["ZIP damaged: file OUT\\first.txt: Bad CRC"], []),  # the wrong file is removed
            ("archive cut short", cut_short(plain), "/silent /log:LOG OUT", None, 51,
             ["Error reading "], []),  # the part written before the end is removed
            ("unsafe name", unsafe, "/silent /log:LOG OUT", None, 52,
             ["Unsafe file name in archive: ../evil.txt - unzip operation cancelled."],
             ["before.txt"]),
            ("a file that cannot be made leaves no folder made for it", uncreatable,
             "/silent /log:LOG OUT", None, 52, ["Can't create output file: OUT\\a .\\b"],
             ["before.txt"]),
            ("no password", secret, "/silent /log:LOG OUT", None, 82, ["No password specified"],
             []),
            ("wrong password", secret, "/silent /password:sesame /log:LOG OUT", None, 82,
             ["Incorrect password specified"], []),
            ("right password", secret, "/silent /password:\"open sesame\" /log:LOG OUT", None, 0,
             ["1 file(s) unzipped successfully"], ["secret.txt"]),
        ]
        for name, sfx, tail, existing, exit_code, log_lines, unpacked in cases:
            with self.subTest(name):
                code, lines, files = self.run_silent(sfx, tail, existing)
                self.assertEqual(code, exit_code)
                # A CRC line goes on with the two values.
                self.assertEqual([line[:len(want)] for line, want in zip(lines, log_lines)],
                                 log_lines)
                self.assertEqual(len(lines), len(log_lines), lines)
                self.assertEqual(files, unpacked)

    def test_the_log_reads_line_by_line(self):
        code, _, _ = self.run_silent(build(), "/silent /log:LOG OUT", {"readme.txt": b"old\r\n"})
        bits = "64-bit" if wt.KIND.name == "win64" else "32-bit"
        self.assertEqual(code, 1)
        self.assertRegex(self.last_log[0], r"^start: Vellox Self-Extractor [0-9.]+, %s stub, "
                         r"C:\\.*\\setup\.exe$" % bits)
        self.assertEqual(self.last_log[1:], [
            "silent run into OUT",
            "File OUT\\readme.txt already exists.  Kept the existing file.",
            "1 file(s) unzipped successfully",
            "end: exit code 1"])

    def test_built_silent_asks_nothing_and_auto_brings_back_the_dialog(self):
        sfx = build("--silent", "--message", "Install?", "--startup-ask")
        code, lines, files = self.run_silent(sfx, "/log:LOG OUT")
        self.assertEqual((code, lines, files),
                         (0, ["2 file(s) unzipped successfully"], ["bin", "readme.txt"]))
        with wt.run_folder() as folder:
            events, code = wt.run_stub(sfx, "/auto " + wt.windows_path(folder) + "\\out",
                                       [wt.press(wt.IDNO, "Install?"), wt.EXIT], folder=folder)
            self.assertEqual(code, 80, "No at the start-up message")


class Folders(unittest.TestCase):
    def test_default_folder_expands_environment_names(self):
        with wt.run_folder() as folder:
            sfx = build("--silent", "--folder", "%DEPLOY_ROOT%\\Vendor")
            events, code = wt.run_stub(sfx, "", [wt.EXIT], folder=folder,
                                       before=[wt.env("DEPLOY_ROOT", wt.windows_path(folder))])
            self.assertEqual(code, 0)
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "Vendor"))),
                             ["bin", "readme.txt"])

    def test_info_inside_a_folder_name_is_a_folder(self):
        sfx = build("--info", "Not wanted")
        with wt.run_folder() as folder:
            out = os.path.join(folder, "sys-info")
            events, code = wt.run_stub(sfx, "/auto " + wt.windows_path(out), [wt.EXIT],
                                       folder=folder)
            self.assertEqual((wt.boxes(events), code), ([], 0))
            self.assertEqual(sorted(os.listdir(out)), ["bin", "readme.txt"])


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
