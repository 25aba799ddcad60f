"""The self-extractor's look under Wine: a file given the sender's icon and version
information still passes its own integrity checks and unpacks; the main dialog, the meter and
the password dialog are laid out for the display's DPI (Wine's LogPixels setting at 96, 144
and 192) with no text clipped, and the meter shows its text in full. The screenshots land in
build/look-DPI-*.png: the meter's colours are looked at there by hand, since under Wine the
screen sometimes stays black while the question that holds the run is up. The 192-DPI dialog
is the one in the README."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import winetest as wt
from sfxfile import SfxFile

sys_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "builder")
import sys  # noqa: E402
sys.path.insert(0, sys_path)
from test_look import SAMPLE_ICON  # noqa: E402

UNZIP, CLOSE, FOLDER, METER = 1, 2, 106, 201
PASSWORD_CAPTION = "Vellox Self-Extractor - Password"
BS_TYPE_MASK, BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0xF, 0, 1, 3
SS_TYPE_MASK, SS_LEFT = 0x1F, 0
CHECK_BOX_ROOM = 16  # the box and its gap at 96 DPI
DPIS = (96, 144, 192)
# Dialog units come from the font's average character size, which does not grow exactly in
# step with the DPI: positions may stray this much from the plain ratio.
SCALE_TOLERANCE = 0.12
# Two incompressible files: past the offset that shows the meter at once, and the question
# about the second one holds the bar half full.
HALF = os.urandom(400000)

work = None


def assert_no_text_clipped(test, window, dpi):
    """Every visible text of `window` (a driver report) fits its control at `dpi`: a push
    button's on one line, a check box's beside its box, a left-aligned text's lines."""
    for c in window["controls"]:
        if not c["visible"] or not c["text"]:
            continue
        kind = c["style"] & BS_TYPE_MASK
        with test.subTest(dpi=dpi, control=c["id"], text=c["text"]):
            if c["class"].lower() == "button" and kind in (BS_PUSHBUTTON, BS_DEFPUSHBUTTON):
                test.assertLessEqual(c["text_w"], c["w"] - 2)
            elif c["class"].lower() == "button" and kind == BS_AUTOCHECKBOX:
                test.assertLessEqual(c["text_w"] + CHECK_BOX_ROOM * dpi // 96, c["w"])
            elif c["class"].lower() == "static" and c["style"] & SS_TYPE_MASK == SS_LEFT:
                test.assertLessEqual(c["wrapped_h"], c["h"])


def setUpModule():
    global work
    wt.start()
    work = tempfile.TemporaryDirectory()


def tearDownModule():
    try:
        wt.set_dpi(96)
    finally:
        wt.stop()
        if work:
            work.cleanup()


def build(name, *options, files=(("first.bin", HALF), ("second.bin", HALF))):
    zip_path = os.path.join(work.name, name + ".zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for entry, data in files:
            z.writestr(entry, data, compress_type=zipfile.ZIP_STORED)
    return wt.make_sfx(zip_path, os.path.join(work.name, name), *options)


class Look(unittest.TestCase):
    def test_icon_and_version_information_keep_the_file_whole(self):
        icon = os.path.join(work.name, "app.ico")
        with open(icon, "wb") as f:
            f.write(SAMPLE_ICON)
        sfx = build("branded.exe", "--auto", "--folder", "out", "--icon", icon,
                    "--version-info", "ProductName=Vellox Test", "--version-info", "FileVersion=1.2.3.4",
                    files=(("readme.txt", b"branded\n"),))
        self.assertEqual(SfxFile(sfx).compute_crc(), SfxFile(sfx).get_field("header_crc"))
        with wt.run_folder() as folder:
            events, code = wt.run_stub(sfx, steps=[wt.EXIT],
                                       folder=folder)
            self.assertEqual(code, 0)
            with open(os.path.join(folder, "out", "readme.txt"), "rb") as f:
                self.assertEqual(f.read(), b"branded\n")

    def layouts_at(self, dpi):
        """The main dialog at rest, the dialog with the meter held at a question, and the
        password dialog, as the driver reports them at `dpi`; screenshots of each."""
        wt.set_dpi(dpi)
        plain, protected = build("look.exe"), build("locked.exe", "--password")
        shots = {kind: os.path.join(wt.SOURCE_DIR, "build", "look-%d-%s.png" % (dpi, kind))
                 for kind in ("dialog", "meter", "password")}
        seen = {}

        def capture(kind):
            def on_event(event):
                if event["event"] == "hold" or (event["event"] == "dump" and kind not in seen):
                    wt.screenshot(shots[kind])
                    seen[kind] = event
            return on_event

        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            os.makedirs(out)
            with open(os.path.join(out, "second.bin"), "wb") as f:
                f.write(b"kept\n")
            events, code = wt.run_stub(plain, steps=[wt.DIALOG, wt.HOLD], folder=folder,
                                       on_event=capture("dialog"), check=False)
            dialog = wt.dialogs(events)[0]
            events, _ = wt.run_stub(plain, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.waitbox("already exists"), wt.DUMP, wt.press(wt.IDNO, "already exists"),
                wt.press(wt.IDOK, "unzipped"), wt.click(CLOSE), wt.EXIT], folder=folder,
                on_event=capture("meter"))
            held = [e for e in events if e["event"] == "dump" and e["kind"] == "dialog"][0]
            events, _ = wt.run_stub(protected, steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.other(PASSWORD_CAPTION), wt.HOLD, wt.other_click(2), wt.click(CLOSE), wt.EXIT],
                folder=folder, on_event=capture("password"))
            password = [e for e in events if e["event"] == "window"
                        and e["caption"] == PASSWORD_CAPTION][0]
        return {"dialog": dialog, "meter": held, "password": password}, shots

    def assert_scaled(self, base, window, dpi):
        ratio = dpi / 96
        by_id = {c["id"]: c for c in base["controls"]}
        for c in window["controls"]:
            if c["id"] not in by_id:
                continue
            for field in ("x", "y", "w", "h"):
                with self.subTest(dpi=dpi, control=c["id"], field=field):
                    expected = by_id[c["id"]][field] * ratio
                    self.assertLessEqual(abs(c[field] - expected), expected * SCALE_TOLERANCE + 2,
                                         "%s at 96 DPI: %d" % (field, by_id[c["id"]][field]))

    def test_dialogs_follow_the_dpi_with_no_text_clipped(self):
        layouts = {}
        try:
            for dpi in DPIS:
                layouts[dpi], shots = self.layouts_at(dpi)
                for window in layouts[dpi].values():
                    assert_no_text_clipped(self, window, dpi)
                meter = wt.control(layouts[dpi]["meter"], METER)
                self.assertTrue(meter["visible"], "the meter shows during the run")
                self.assertLessEqual(meter["text_w"], meter["w"], "the meter's text fits")
        finally:
            wt.set_dpi(96)
        for dpi in DPIS[1:]:
            for kind in ("dialog", "password"):
                self.assert_scaled(layouts[96][kind], layouts[dpi][kind], dpi)
        shot = os.path.join(wt.SOURCE_DIR, "build", "look-192-dialog.png")
        if shutil.which("convert"):
            subprocess.run(["convert", shot, "-trim", "+repage", shot], timeout=60, check=False)


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
