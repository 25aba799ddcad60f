"""Names in any language in the real self-extractor under Wine: a folder with French,
Japanese and Cyrillic names, packed by make-sfx itself, by Info-ZIP zip (which stores UTF-8
without saying so) and by bsdtar, must unpack under exactly those names; the overwrite
question and the status line name such a file readably; a name flagged as UTF-8 that is
not, and an unsafe name spelled in UTF-8, end the run with the box that says so and leave
nothing outside the destination folder."""

import os
import subprocess
import unittest

import winetest as wt
from crafted import (BAD_HEADER, CAPTION, UNSAFE, UnattendedRuns, contents, sneaked_sfx, tree,
                     unicode_path)

QUESTION = "File %s already exists.  Overwrite file?"
UNZIP, CLOSE, FOLDER, STATUS = 1, 2, 106, 109
FLAG_UTF8 = 0x800
JAPANESE = "日本語.txt"

FILES = {
    "résumé.txt": "Curriculum vitæ, français\r\n".encode(),
    JAPANESE: "日本語のファイル\r\n".encode() * 40,
    "Папка/файл.txt": "Файл в папке\r\n".encode(),
    "readme.txt": b"plain ASCII name\r\n",
}
TREE = sorted(list(FILES) + ["Папка/"])

# Each: how the folder is packed, the shell command run in it (OUT: the archive; None:
# make-sfx packs the folder itself).
PACKINGS = [
    ("make-sfx from the folder", None),
    ("zip -r", "zip -qr OUT ."),
    ("bsdtar", "bsdtar -a -cf OUT ."),
]

work = None


wt.session_with_work_folder(globals())


def source_folder():
    root = os.path.join(work.name, "names")
    if not os.path.isdir(root):
        wt.write_tree(root, FILES)
    return root


def packed(command, slug):
    """A self-extractor of the source folder, packed by `command` (see PACKINGS)."""
    root = source_folder()
    source = root
    if command is not None:
        source = os.path.join(work.name, slug + ".zip")
        if os.path.exists(source):
            os.remove(source)
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["sh", "-c", command.replace("OUT", source)], cwd=root, env=env,
                       check=True, timeout=60)
    return wt.make_sfx(source, os.path.join(work.name, slug + ".exe"))


def hostile(entries, slug, sneak=()):
    return sneaked_sfx(work.name, entries, slug, sneak)


class NamesInAnyLanguage(UnattendedRuns, unittest.TestCase):
    def test_every_packing_unpacks_under_the_original_names(self):
        for what, command in PACKINGS:
            with self.subTest(what):
                sfx = packed(command, what.replace(" ", "-"))
                unpacked, data = self.run_unattended(sfx, None)
                self.assertEqual(unpacked, TREE)
                self.assertEqual(data, FILES)

    def test_overwrite_question_and_status_line_name_the_file_readably(self):
        cases = [  # answer, the Japanese file afterwards, files counted
            (wt.IDNO, b"kept\r\n", len(FILES) - 1),
            (wt.IDYES, FILES[JAPANESE], len(FILES)),
        ]
        sfx = packed(None, "question")
        for answer, after, count in cases:
            with self.subTest(answer=answer), wt.run_folder() as folder:
                out = os.path.join(folder, "out")
                os.makedirs(out)
                with open(os.path.join(out, JAPANESE), "wb") as f:
                    f.write(b"kept\r\n")
                question = QUESTION % (wt.windows_path(out) + "\\" + JAPANESE)
                done = "%d file(s) unzipped successfully" % count
                events, code = wt.run_stub(sfx, steps=[
                    wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                    wt.waitbox(question), wt.DUMP, wt.press(answer, question),
                    wt.press(wt.IDOK, done), wt.click(CLOSE), wt.EXIT], folder=folder)
                self.assertEqual(code, 1 if answer == wt.IDNO else 0)  # 1: a file kept
                asked = wt.boxes(events)[0]
                self.assertEqual((asked["caption"], asked["text"], asked["icon"], asked["buttons"]),
                                 (CAPTION, question, "none", [wt.IDYES, wt.IDNO, wt.IDCANCEL]))
                # The status line changes when an entry's data starts, after the question:
                # it still names the entry before, the file in Папка.
                (held,) = [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"]
                self.assertEqual(wt.control(held, STATUS)["text"], "Unzipping файл.txt")
                self.assertEqual(wt.boxes(events)[1]["text"], done)
                self.assertEqual(tree(out), TREE)
                self.assertEqual(contents(out), dict(FILES, **{JAPANESE: after}))

    def test_a_unicode_path_field_names_an_entry_stored_in_a_dos_code_page(self):
        # "r\x82sum\x82.txt": é in code page 437, which no UTF-8 reading can take.
        stored = b"r\x82sum\x82.txt"
        sfx = hostile([(stored, b"named by its field\r\n", 0, unicode_path(stored, "résumé.txt")),
                       (b"plain.txt", b"no field\r\n", 0)], "unicode-path")
        unpacked, data = self.run_unattended(sfx, None)
        self.assertEqual(unpacked, ["plain.txt", "résumé.txt"])
        self.assertEqual(data, {"plain.txt": b"no field\r\n", "résumé.txt": b"named by its field\r\n"})

    def test_flagged_name_that_is_not_utf8_is_a_broken_header(self):
        # "caf\xe9.txt": é in Latin-1, a lead byte without its continuation in UTF-8.
        sfx = hostile([(b"before.txt", b"written first\r\n", 0),
                       (b"caf\xe9.txt", b"never written\r\n", FLAG_UTF8),
                       (b"after.txt", b"never reached\r\n", 0)], "latin1",
                      sneak=[b"caf\xe9.txt"])
        unpacked, data = self.run_unattended(sfx, BAD_HEADER)
        self.assertEqual(unpacked, ["before.txt"], "nothing of the broken entry or after it")
        self.assertEqual(data, {"before.txt": b"written first\r\n"})

    def test_unsafe_names_in_utf8_are_refused_by_name(self):
        for name in ("../évasion.txt", "..\\évasion.txt", "Папка/../../évasion.txt",
                     "C:évasion.txt", "Папка/CON.txt"):
            with self.subTest(name):
                sfx = hostile([(b"before.txt", b"written first\r\n", 0),
                               (name.encode(), b"meant for elsewhere\r\n", FLAG_UTF8)], "unsafe",
                              sneak=[name.encode()])
                unpacked, data = self.run_unattended(sfx, UNSAFE % name)
                self.assertEqual(unpacked, ["before.txt"], "not even the folder Папка\\")
                self.assertEqual(data, {"before.txt": b"written first\r\n"})


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
