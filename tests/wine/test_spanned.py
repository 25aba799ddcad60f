"""Spanned sets made by make-sfx, unpacked by the real stub under Wine from drive A:.

Each disk of a set is a folder with its volume file and a label file; drive A: is a
removable drive that the window driver defines on a disk's folder through Wine's mount
manager, before the run for disk 1 and, while a "Please insert disk n in drive A:." box is
up, for the disk asked for, as a user swaps disks. The prefix gets its drive A: back as it
was after the module."""

import contextlib
import os
import random
import shutil
import tempfile
import unittest

import winetest as wt

FOLDER, STATUS, METER = 106, 109, 201
VOLUME_ROOM = 2112  # what disk 1 holds of the archive beyond the stub
CORRUPT = ("Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer "
           "error")
ABORTED_TRACE = b'set_window_text L"Unzip Aborted"'
FILES = {
    # With each stub's disks (its size and VOLUME_ROOM) the set takes three disks.
    "noise.bin": random.Random(4).randbytes(90000),
    "docs/lines.txt": "".join("line %d of the spanned set\r\n" % i for i in range(4000)).encode(),
    "docs/empty.txt": b"",
}

work = None
drive = None
sets = {}  # volume naming -> folder with disk1, disk2, ...


def setUpModule():
    global work, drive
    wt.start()
    drive = contextlib.ExitStack()
    drive.enter_context(wt.removable_drive("a"))
    work = tempfile.TemporaryDirectory()
    source = os.path.join(work.name, "source")
    wt.write_tree(source, FILES)


def tearDownModule():
    if drive:
        drive.close()
    wt.stop()
    if work:
        work.cleanup()


def make_set(named_exe):
    """The set for the stub in use, made once: its folder."""
    key = (wt.KIND.name, named_exe)
    if key not in sets:
        out = os.path.join(work.name, "%s-%s" % key)
        wt.spanned_set(os.path.join(work.name, "source"), out, os.path.getsize(wt.STUB) + VOLUME_ROOM,
                       *(["--volumes-exe"] if named_exe else []))
        sets[key] = out
    return sets[key]


disks = wt.set_disks
prompt = wt.disk_prompt


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SpannedSet(unittest.TestCase):
    def unpack(self, set_folder, steps, trace=False, exit_code=0):
        """Runs A:\\SETUP.EXE /auto into a fresh folder with disk 1 in the drive; expects
        `exit_code`; answers the events, the folder and the trace of window texts."""
        folder = tempfile.mkdtemp(dir=os.path.join(wt.PREFIX, "drive_c"))
        self.addCleanup(shutil.rmtree, folder, True)
        out = os.path.join(folder, "out")
        trace_path = os.path.join(folder, "trace.txt") if trace else None
        events, code = wt.run_from("A:\\SETUP.EXE", "/auto " + wt.windows_path(out),
                                   before=[wt.mount("a", disks(set_folder)[0])],
                                   steps=list(steps) + [wt.EXIT], trace_path=trace_path)
        self.assertEqual(code, exit_code)
        return events, out, read(trace_path) if trace else b""

    def assert_unpacked(self, out):
        for name, data in FILES.items():
            self.assertEqual(read(os.path.join(out, name)), data, name)

    def check_set_unpacks(self, named_exe):
        set_folder = make_set(named_exe)
        later = disks(set_folder)[1:]
        self.assertEqual(len(later), 2, "a set of three disks")
        steps = [wt.waitbox(prompt(2)), wt.DUMP]
        for n, disk in enumerate(later, 2):
            steps += [wt.mount("a", disk), wt.press(wt.IDOK, prompt(n))]
            if n < 3:
                steps.append(wt.waitbox(prompt(n + 1)))
        events, out, _ = self.unpack(set_folder, steps)
        self.assertEqual([b["text"] for b in wt.boxes(events)], [prompt(2), prompt(3)])
        self.assertEqual(sorted(wt.boxes(events)[0]["buttons"]), [wt.IDOK, wt.IDCANCEL])
        self.assertEqual(wt.boxes(events)[0]["icon"], "none")
        self.assert_unpacked(out)
        (dialog,) = [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"]
        self.assertTrue(wt.control(dialog, METER)["visible"], "the meter is shown at once")
        self.assertFalse(wt.control(dialog, STATUS)["visible"])

    def test_drive_a_is_a_floppy_drive_while_lent(self):
        self.unpack(make_set(False), [wt.press(wt.IDCANCEL, prompt(2))], exit_code=80)
        self.assertEqual(wt.drive_type("a")[0], "floppy")

    def test_zip_volumes_unpack_completely(self):
        self.check_set_unpacks(named_exe=False)

    def test_exe_volumes_unpack_completely(self):
        self.check_set_unpacks(named_exe=True)

    def test_a_wrong_disk_brings_the_prompt_again(self):
        disk1, disk2, disk3 = disks(make_set(False))
        events, out, _ = self.unpack(make_set(False), [
            *wt.insert_disk(disk3, prompt(2)),  # the wrong one first
            *wt.insert_disk(disk2, prompt(2)),
            *wt.insert_disk(disk3, prompt(3))])
        self.assertEqual([b["text"] for b in wt.boxes(events)], [prompt(2), prompt(2), prompt(3)])
        self.assert_unpacked(out)

    def test_cancel_at_a_disk_prompt_ends_the_run(self):
        events, out, trace = self.unpack(make_set(False), [wt.press(wt.IDCANCEL, prompt(2))],
                                         trace=True, exit_code=80)
        self.assertEqual([b["text"] for b in wt.boxes(events)], [prompt(2)])
        self.assertIn(ABORTED_TRACE, trace, "the status line says Unzip Aborted")
        last = os.path.join(out, "noise.bin")  # the last entry, which goes on onto disk 3
        self.assertFalse(os.path.exists(last) and read(last) == FILES["noise.bin"])

    def test_a_missing_volume_file_shows_the_header_corrupt_text(self):
        bare = os.path.join(work.name, "bare-disk-2-%s" % wt.KIND.name)
        os.makedirs(bare, exist_ok=True)
        wt.write_label(bare, "PKBACK# 002")  # the right label, but no volume file on it
        events, _, trace = self.unpack(make_set(False), [
            *wt.insert_disk(bare, prompt(2)), wt.press(wt.IDOK, CORRUPT)], trace=True,
            exit_code=3)
        boxes = wt.boxes(events)
        self.assertEqual([b["text"] for b in boxes], [prompt(2), CORRUPT])
        self.assertEqual(boxes[1]["icon"], "error")
        self.assertIn(ABORTED_TRACE, trace)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
