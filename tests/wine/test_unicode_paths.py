"""Paths in any script under Wine with the ANSI code page 1252 (LC_ALL=C.UTF-8): the
self-extractor started from a Cyrillic and Japanese folder, unpacking to a Japanese folder
given on the command line, from the builder's --folder and from a TEMP of such a name
(with and without --temp and --run), writing its /log: there, a --run program started
from such folders with the log beside it, and a destination whose
paths pass 260 characters. Each must unpack whole under exactly those names, which the
ANSI calls could not even open (they give '?' for every such character)."""

import os
import shutil
import unittest

import winetest as wt
from crafted import HELP_TEXT

UNZIP, CLOSE, HELP, FOLDER = 1, 2, 104, 106

FILES = {"readme.txt": b"plain\r\n", "sub/data.bin": bytes(range(256)) * 8}
SCRIPT_FOLDER = "\u041f\u0440\u043e\u0431\u0430-\u65e5\u672c"  # Проба-日本
JAPANESE = "\u51fa\u529b"  # 出力
LOCALE = {"LC_ALL": "C.UTF-8"}  # ANSI code page 1252 under Wine
# A program that ends with 7 (tests/wine/run_recorder.c), run after unpacking.
RECORDER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_recorder.c")

work = None

wt.session_with_work_folder(globals(), FILES)


def tree(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return found


def sfx(slug, *options):
    return wt.make_sfx(os.path.join(work.name, "source"), os.path.join(work.name, slug + ".exe"),
                       *options)


class UnicodePaths(unittest.TestCase):
    def run_in(self, exe, args, folder, before=(), name="setup.exe", steps=(wt.EXIT,)):
        """Runs `exe` as `folder`/`name` (made when missing; the run's working folder is
        another, plain one, where the driver keeps its script); answers (exit code, boxes)."""
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        shutil.copyfile(exe, target)
        events, code = wt.run_from(wt.windows_path(target), args, list(steps), env=LOCALE,
                                   before=list(before))
        return code, wt.boxes(events)

    def test_started_from_a_folder_in_any_script_to_a_japanese_folder(self):
        with wt.run_folder() as base:
            here = os.path.join(base, SCRIPT_FOLDER)
            out = os.path.join(base, JAPANESE)
            log = os.path.join(here, "\u65e5\u672c.log")
            code, shown = self.run_in(sfx("plain"), '/silent "%s" /log:"%s"' % (
                wt.windows_path(out), wt.windows_path(log)), here)
            self.assertEqual((code, shown), (0, []))
            self.assertEqual(tree(out), FILES)
            with open(log, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("silent run into " + wt.windows_path(out), text)
            self.assertIn(wt.windows_path(os.path.join(here, "setup.exe")), text)

    def test_a_typed_folder_and_a_box_that_names_the_program(self):
        name = "\u65e5\u672c.exe"
        done = "%d file(s) unzipped successfully" % len(FILES)
        with wt.run_folder() as base:
            out = os.path.join(base, JAPANESE)
            code, shown = self.run_in(sfx("dialog"), "", os.path.join(base, SCRIPT_FOLDER),
                                      name=name, steps=[
                wt.DIALOG, wt.click(HELP), wt.press(wt.IDOK, "To unzip all files in"),
                wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.press(wt.IDOK, done), wt.click(CLOSE), wt.EXIT])
            self.assertEqual(code, 0)
            self.assertEqual([b["text"] for b in shown], [HELP_TEXT % name, done])
            self.assertEqual(tree(out), FILES)

    def test_the_builders_folder_in_utf8(self):
        with wt.run_folder() as base:
            here = os.path.join(base, SCRIPT_FOLDER)
            code, shown = self.run_in(sfx("folder", "--silent", "--folder", JAPANESE), "", here)
            self.assertEqual((code, shown), (0, []))
            self.assertEqual(tree(os.path.join(here, JAPANESE)), FILES)

    def test_a_temp_folder_in_any_script(self):
        with wt.run_folder() as base:
            temp = os.path.join(base, SCRIPT_FOLDER, "Temp")
            os.makedirs(temp)
            before = [wt.env("TMP", wt.windows_path(temp)), wt.env("TEMP", wt.windows_path(temp))]
            with self.subTest("the default folder"):
                code, shown = self.run_in(sfx("temp-default", "--silent"), "",
                                          os.path.join(base, "run1"), before)
                self.assertEqual((code, shown), (0, []))
                self.assertEqual(tree(temp), FILES)
            with self.subTest("--temp with --run"):
                shutil.rmtree(temp)
                os.makedirs(temp)
                exe = sfx("temp-run", "--silent", "--temp", "--run", "sub\\missing.exe")
                log = os.path.join(base, "run2.log")
                code, shown = self.run_in(exe, '/log:"%s"' % wt.windows_path(log),
                                          os.path.join(base, "run2"), before)
                # Unpacked into a folder of its own in TEMP, the program is not there: the
                # run says so (90), naming it there, and the folder is gone again.
                self.assertEqual((code, shown), (90, []))
                with open(log, encoding="utf-8") as f:
                    self.assertIn("Can't run program: " + wt.windows_path(temp) + "\\vx", f.read())
                self.assertEqual(os.listdir(temp), [])

    def test_a_run_program_and_the_log_in_japanese_folders(self):
        source = os.path.join(work.name, "with-program")
        os.makedirs(os.path.join(source, "bin"), exist_ok=True)
        wt.build_program(RECORDER_SOURCE, os.path.join(source, "bin", "setup.exe"))
        with wt.run_folder() as base:
            temp = os.path.join(base, JAPANESE, "Temp")
            out = os.path.join(base, JAPANESE, JAPANESE)
            os.makedirs(temp)
            before = [wt.env("TMP", wt.windows_path(temp)), wt.env("TEMP", wt.windows_path(temp)),
                      wt.env("RUN_RECORD", wt.windows_path(os.path.join(base, "record.txt")))]
            cases = (("a folder given", ("--silent",), '/silent "%s"' % wt.windows_path(out),
                      wt.windows_path(out) + "\\bin\\setup.exe"),
                     ("--temp", ("--silent", "--temp"), "", wt.windows_path(temp) + "\\vx"))
            for what, options, args, program in cases:
                with self.subTest(what):
                    exe = wt.make_sfx(source, os.path.join(work.name, "run-%d.exe" % len(options)),
                                      "--run", "bin\\setup.exe", *options)
                    log = os.path.join(base, JAPANESE, "%d.log" % len(options))
                    code, shown = self.run_in(exe, args + ' /log:"%s"' % wt.windows_path(log),
                                              os.path.join(base, SCRIPT_FOLDER), before)
                    self.assertEqual((code, shown), (7, []))
                    with open(log, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn("program started: " + program, text.replace('"', ""))
                    self.assertIn("program ended with exit code 7", text)
            self.assertEqual(os.listdir(temp), [], "--temp's folder goes with the program")
            self.assertEqual(sorted(tree(out)), ["bin/setup.exe"])

    def test_a_destination_past_260_characters(self):
        with wt.run_folder() as base:
            out = os.path.join(base, JAPANESE)
            while len(wt.windows_path(out)) < 250:
                out = os.path.join(out, "d" * min(40, 250 - len(wt.windows_path(out)) + 1))
            deep = {"f" * 60 + "/" + "n" * 60 + ".txt": b"deep\r\n"}
            wt.write_tree(os.path.join(work.name, "deep"), deep)
            exe = wt.make_sfx(os.path.join(work.name, "deep"), os.path.join(work.name, "deep.exe"))
            code, shown = self.run_in(exe, '/silent "%s"' % wt.windows_path(out),
                                      os.path.join(base, "run"))
            self.assertGreater(len(wt.windows_path(out)) + 1 + 60 + 1 + 64, 300)
            self.assertEqual((code, shown), (0, []))
            self.assertEqual(tree(out), deep)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
