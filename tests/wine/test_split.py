"""Split sets made by make-sfx --split, unpacked by the real stub under Wine: the program
and its numbered volumes (setup.001, ...) lie in one folder on drive C:, and the stub reads
them one after the other without a prompt; a missing volume ends the run with a box that
names the file, and exit code 3. The program holds no part of the archive, so it can be
signed after the build: the signed program unpacks its set. The payload is a few MB of
random bytes and a text file of three pieces (the builder compresses a file larger than a
piece in parallel and joins the deflate streams), built by four threads, in volumes of
700 KiB."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import winetest as wt
import sfxfile

SPLIT = "700k"
FILES = {
    "data/noise-%d.bin" % i: random.Random(i).randbytes(600_000 + 77_777 * i) for i in range(4)
}
FILES["readme.txt"] = b"a payload in volumes beside the program\r\n" * 50
_rng = random.Random(27)
_words = [bytes(_rng.choice(b"abcdefghij") for _ in range(_rng.randint(2, 9))) for _ in range(500)]
FILES["data/words.txt"] = b" ".join(_rng.choice(_words) for _ in range(1_800_000))[:9_000_000]
FILES["data/empty.txt"] = b""
NAME = "setup.exe"

work = None
sets = {}  # stub kind -> the files of its set, the program first


wt.session_with_work_folder(globals(), FILES)


def split_set():
    """The set for the stub in use, made once: its files, the program first."""
    if wt.KIND.name not in sets:
        folder = os.path.join(work.name, wt.KIND.name)
        os.makedirs(folder)
        program = os.path.join(folder, NAME)
        done = subprocess.run([wt.MAKE_SFX, "-q", "--jobs", "4", "--split", SPLIT, wt.STUB,
                               os.path.join(work.name, "source"), program],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("make-sfx failed: " + done.stderr)
        volumes = sorted(f for f in os.listdir(folder) if f != NAME)
        sets[wt.KIND.name] = [program] + [os.path.join(folder, f) for f in volumes]
    return sets[wt.KIND.name]


def read_tree(root):
    tree = {}
    for parent, _, files in os.walk(root):
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return tree


class SplitSet(unittest.TestCase):
    def unpack(self, switch, leave_out=None, steps=(), program=None):
        """Runs setup.exe (the set's own, or `program` under its name) SWITCH out\\ beside
        the set's volumes (but `leave_out`), with `steps` before the end; answers (events,
        exit code, run folder)."""
        context = wt.run_folder()
        folder = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)
        files = split_set()
        self.assertGreaterEqual(len(files), 4, "a payload of several volumes")
        for path in files[1:]:
            if os.path.basename(path) != leave_out:
                shutil.copyfile(path, os.path.join(folder, os.path.basename(path)))
        out = os.path.join(folder, "out")
        events, code = wt.run_stub(program or files[0], "%s %s" % (switch, wt.windows_path(out)),
                                   list(steps) + [wt.EXIT], folder=folder, name=NAME)
        return events, code, folder

    def test_the_volumes_beside_the_program_unpack_without_a_prompt(self):
        for switch in ("/auto", "/silent"):
            with self.subTest(switch=switch):
                events, code, folder = self.unpack(switch)
                self.assertEqual(([b["text"] for b in wt.boxes(events)], code), ([], 0))
                self.assertEqual(read_tree(os.path.join(folder, "out")), FILES)

    def test_a_missing_volume_is_named_in_a_box_and_ends_the_run_with_3(self):
        """Every volume is looked at before the first file: the last one missing leaves the
        destination empty."""
        text = "Can't find the volume %s beside this self-extractor."
        last = os.path.basename(split_set()[-1])
        events, code, folder = self.unpack("/auto", leave_out=last,
                                           steps=[wt.press(wt.IDOK, last)])
        expected = text % (wt.windows_path(folder) + "\\" + last)
        self.assertEqual(([b["text"] for b in wt.boxes(events)], code), ([expected], 3))
        self.assertFalse(os.path.exists(os.path.join(folder, "out")), "nothing written")

    def test_the_program_signed_after_the_build_unpacks_its_set(self):
        with tempfile.TemporaryDirectory() as keys:
            signed = os.path.join(keys, NAME)
            sfxfile.sign(split_set()[0], signed, keys)
            with open(signed, "rb") as f, open(split_set()[0], "rb") as g:
                self.assertGreater(len(f.read()), len(g.read()), "signing appended nothing")
            events, code, folder = self.unpack("/auto", program=signed)
        self.assertEqual(([b["text"] for b in wt.boxes(events)], code), ([], 0))
        self.assertEqual(read_tree(os.path.join(folder, "out")), FILES)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
