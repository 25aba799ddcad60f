"""The window driver and the harness, checked on a probe program of known behaviour, so that
an end-to-end test cannot pass because a box went unseen or was pressed blindly."""

import os
import subprocess
import tempfile
import unittest

import winetest as wt

MB_OK, MB_OKCANCEL, MB_YESNO, MB_ICONERROR, MB_ICONQUESTION = 0x0, 0x1, 0x4, 0x10, 0x20

probes = {}  # the probe program built for each stub kind
build_dir = None


def setUpModule():
    global build_dir
    wt.start(needs=("driver", "gcc"), extra=())
    build_dir = tempfile.TemporaryDirectory()


def probe_program():
    """The probe built for the stub kind in use (the driver that runs it is of that kind)."""
    if wt.KIND.name not in probes:
        probes[wt.KIND.name] = wt.build_probe(build_dir.name)
    return probes[wt.KIND.name]


def tearDownModule():
    wt.stop()
    if build_dir:
        build_dir.cleanup()


def box_arg(style, text):
    return '"box:%d:%s"' % (style, text)


class MessageBoxes(unittest.TestCase):
    def test_box_is_reported_and_answered(self):
        cases = [
            # style, text, button pressed, icon, buttons offered
            (MB_OK | MB_ICONERROR, "first line\nsecond line", wt.IDOK, "error", [1]),
            (MB_YESNO | MB_ICONQUESTION, "Go on?", wt.IDNO, "question", [6, 7]),
            (MB_OKCANCEL, "Plain", wt.IDCANCEL, "none", [1, 2]),
            # The dash and the euro sign are 0x96 and 0x80 in code page 1252, the probe's
            # ANSI code page: only a driver that reads in Unicode reports them as they are.
            (MB_OK, "Café – 5 €", wt.IDOK, "none", [1]),
        ]
        for style, text, button, icon, buttons in cases:
            with self.subTest(text=text):
                events, code = wt.run_program(probe_program(), box_arg(style, text),
                                              [wt.press(button, text), wt.EXIT])
                (box,) = wt.boxes(events)
                self.assertEqual((box["caption"], box["text"]), ("Probe", text))
                self.assertEqual((box["icon"], box["buttons"]), (icon, buttons))
                self.assertEqual(code, button, "the probe exits with the answer")

    def test_box_no_step_waits_for_is_a_failure_and_stays_unanswered(self):
        scripts = [
            ("a second box while waiting for the end", [wt.press(wt.IDOK), wt.EXIT],
             "unexpected message box"),
            ("a box with other text", [wt.press(wt.IDOK, "expected")], "unexpected message box"),
            ("a button the box lacks", [wt.press(wt.IDYES)], "no such button"),
        ]
        for name, steps, message in scripts:
            with self.subTest(name):
                with self.assertRaises(wt.WineError) as caught:
                    wt.run_program(probe_program(), box_arg(MB_OK, "one") + " " + box_arg(MB_OK, "two"),
                                   steps)
                events = caught.exception.events
                (error,) = [e for e in events if e["event"] == "error"]
                self.assertIn(message, error["message"])
                pressed = [e["hwnd"] for e in events if e["event"] == "press"]
                unanswered = [b for b in wt.boxes(events) if b["hwnd"] not in pressed]
                self.assertTrue(unanswered, "the failing box is reported, not pressed")

    def test_script_that_ends_while_the_program_runs_is_a_failure(self):
        with self.assertRaises(wt.WineError) as caught:
            wt.run_program(probe_program(), "dialog", [wt.DIALOG])
        self.assertIn("still running", caught.exception.args[0])

    def test_wait_that_times_out_fails_and_ends_the_program(self):
        with self.assertRaises(wt.WineError) as caught:
            # The short limit starts once the dialog is there: a slow start must not be the
            # time-out the test looks for.
            wt.run_program(probe_program(), "dialog", [wt.DIALOG, "timeout 1500",
                                                      wt.press(wt.IDOK)])
        events = caught.exception.events
        (error,) = [e for e in events if e["event"] == "error"]
        self.assertIn("timed out", error["message"])
        self.assertEqual([e["kind"] for e in events if e["event"] == "dump"], ["dialog"])


class Dialog(unittest.TestCase):
    def test_text_set_in_a_field_reaches_the_program(self):
        for folder in ("C:\\unpack here\\new", "C:\\café – €"):
            with self.subTest(folder):
                events, code = wt.run_program(probe_program(), "dialog", [
                    wt.DIALOG, wt.set_text(106, folder), wt.click(1), wt.press(wt.IDOK, folder),
                    wt.wait_text(109, "done"), wt.click(2), wt.EXIT])
                (dialog,) = wt.dialogs(events)
                self.assertEqual(dialog["caption"], "Probe dialog")
                self.assertEqual(wt.control(dialog, 1)["text"], "&Unzip")
                (box,) = wt.boxes(events)
                self.assertEqual(box["text"], folder)
                (status,) = [e for e in events if e["event"] == "text"]
                self.assertEqual(status["text"], "done: " + folder)
                self.assertEqual(code, 1)

    def test_screenshot_taken_during_a_hold_shows_the_window(self):
        with tempfile.TemporaryDirectory() as out:
            shot = os.path.join(out, "during.png")

            def shoot(event):
                if event["event"] == "hold":
                    wt.screenshot(shot)

            wt.run_program(probe_program(), "dialog", [wt.DIALOG, wt.HOLD, wt.click(2), wt.EXIT],
                           on_event=shoot)
            # An empty desktop is one colour; the dialog's frame, buttons and text are many.
            colours = subprocess.run(["identify", "-format", "%k", shot], check=True,
                                     stdout=subprocess.PIPE).stdout
            self.assertGreater(int(colours), 10)

wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
