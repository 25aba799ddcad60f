"""A program run after unpacking, with the real self-extractor under Wine: its exit code
becomes the self-extractor's, it gets the arguments after "--" and the destination as its
current folder, a temporary folder is removed only once the program's whole process tree
has ended, and a missing program ends with its box and code 90. The program is a small
recorder (run_recorder.c) that writes down what it was given."""

import os
import unittest

import winetest as wt

RECORDER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_recorder.c")
RUN = '"bin\\my setup.exe" /q'

work = None


wt.session_with_work_folder(globals())


def build(name, *options):
    """A self-extractor holding the recorder (for the stub in use) as bin\\my setup.exe."""
    source = os.path.join(work.name, name + "-input")
    os.makedirs(os.path.join(source, "bin"), exist_ok=True)
    wt.build_program(RECORDER_SOURCE, os.path.join(source, "bin", "my setup.exe"))
    with open(os.path.join(source, "readme.txt"), "wb") as f:
        f.write(b"read me\r\n")
    return wt.make_sfx(source, os.path.join(work.name, name + ".exe"), *options)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class RunAfterUnpacking(unittest.TestCase):
    def test_exit_code_arguments_and_folder_come_through(self):
        sfx = build("plain", "--silent", "--run", RUN)
        with wt.run_folder() as folder:
            out = wt.windows_path(os.path.join(folder, "out dir"))
            record = os.path.join(folder, "record.txt")
            events, code = wt.run_stub(sfx, "/silent \"%s\" -- /lang:en \"two words\"" % out, [wt.EXIT],
                                       folder=folder,
                                       before=[wt.env("RUN_RECORD", wt.windows_path(record))])
            self.assertEqual(code, 7)
            self.assertEqual([e for e in events if e["event"] in ("window", "dialog")], [])
            self.assertEqual(read(record).split("\n"), [
                '"%s\\bin\\my setup.exe" /q /lang:en "two words"' % out, out])

    def test_temporary_folder_outlives_the_child_and_then_goes(self):
        sfx = build("temp", "--silent", "--temp", "--run", RUN + " spawn")
        with wt.run_folder() as folder:
            temp = os.path.join(folder, "temp")
            os.mkdir(temp)
            record = os.path.join(folder, "record.txt")
            events, code = wt.run_stub(sfx, "", [wt.EXIT], folder=folder,
                                       before=[wt.env("RUN_RECORD", wt.windows_path(record)),
                                               wt.env("TMP", wt.windows_path(temp))])
            self.assertEqual(code, 7)
            line, current = read(record).split("\n")
            self.assertTrue(current.startswith(wt.windows_path(temp) + "\\vx"), current)
            # The child ran 1.5 s after its parent ended and still found the unpacked files.
            self.assertEqual(read(record + ".child"), "present")
            self.assertEqual(os.listdir(temp), [], "nothing is left behind")

    def test_missing_program_ends_with_its_box_and_code_90(self):
        sfx = build("missing", "--auto", "--run", "bin\\absent.exe")
        with wt.run_folder() as folder:
            out = wt.windows_path(os.path.join(folder, "out"))
            events, code = wt.run_stub(sfx, "/auto " + out,
                                       [wt.press(wt.IDOK, "Can't run program: %s\\bin\\absent.exe" % out),
                                        wt.EXIT], folder=folder)
            self.assertEqual(code, 90)
            self.assertEqual(wt.boxes(events)[-1]["text"],
                             "Can't run program: %s\\bin\\absent.exe" % out)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
