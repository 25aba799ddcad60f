"""The sender's texts under Wine (make-sfx --texts), with the ANSI code page 1252: a German
and a Japanese file. The dialog, the password dialog, the count box and the overwrite
question show them as written, and at 96, 144 and 192 DPI the dialogs have grown so that
no text is clipped (the appearance test's measurements). The German dialog at 96 DPI is
the README's screenshot (build/texts-de-dialog.png, copied to docs/dialog-german.png)."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import winetest as wt
from test_appearance import DPIS, assert_no_text_clipped

UNZIP, CLOSE, FOLDER_LABEL, FOLDER, OVERWRITE, BROWSE, INTRO = 1, 2, 105, 106, 102, 115, 101
PASSWORD_TEXT = 401

GERMAN = {
    "CAPTION": "Vellox Selbstentpacker",
    "INTRO": "Um alle Dateien aus %s in den angegebenen Ordner zu entpacken, klicken Sie auf "
             "\u201eEntpacken\u201c. Fehlende Ordner werden angelegt.",
    "FOLDER_LABEL": "&Entpacken in den Ordner:",
    "BROWSE_BUTTON": "&Durchsuchen...",
    "OVERWRITE_BOX": "Vorhandene Dateien &ohne R\u00fcckfrage \u00fcberschreiben",
    "UNZIP_BUTTON": "&Entpacken",
    "ARCHIVER_BUTTON": "&Vellox starten",
    "CLOSE_BUTTON": "&Schlie\u00dfen",
    "ABOUT_BUTTON": "\u00dcbe&r",
    "HELP_BUTTON": "&Hilfe",
    "UNZIPPED": "%d Datei(en) erfolgreich entpackt",
    "OVERWRITE_QUESTION": "Die Datei %s gibt es schon.  \u00dcberschreiben?",
    "PASSWORD_TITLE": "Vellox Selbstentpacker - Kennwort",
    "PASSWORD_PROMPT": "Diese selbstentpackende Zip-Datei ist mit einem Kennwort gesch\u00fctzt."
                       "\\n\\nBitte geben Sie das &Kennwort ein:",
    "OK_BUTTON": "OK",
    "CANCEL_BUTTON": "Abbrechen",
}
JAPANESE = {
    "CAPTION": "Vellox \u81ea\u5df1\u89e3\u51cd",
    "INTRO": "%s \u306e\u3059\u3079\u3066\u306e\u30d5\u30a1\u30a4\u30eb\u3092 "
             "\u6307\u5b9a\u3057\u305f\u30d5\u30a9\u30eb\u30c0\u30fc\u306b \u5c55\u958b\u3059\u308b"
             "\u306b\u306f\u3001 [\u5c55\u958b] \u3092 \u30af\u30ea\u30c3\u30af\u3057\u3066 "
             "\u304f\u3060\u3055\u3044\u3002",
    "FOLDER_LABEL": "\u5c55\u958b\u5148\u306e\u30d5\u30a9\u30eb\u30c0\u30fc(&F):",
    "BROWSE_BUTTON": "\u53c2\u7167(&B)...",
    "OVERWRITE_BOX": "\u65e2\u5b58\u306e\u30d5\u30a1\u30a4\u30eb\u3092 \u78ba\u8a8d\u305b\u305a\u306b "
                     "\u4e0a\u66f8\u304d\u3059\u308b(&O)",
    "UNZIP_BUTTON": "\u5c55\u958b(&U)",
    "ARCHIVER_BUTTON": "Vellox \u3092\u8d77\u52d5(&V)",
    "CLOSE_BUTTON": "\u9589\u3058\u308b(&C)",
    "ABOUT_BUTTON": "\u60c5\u5831(&A)",
    "HELP_BUTTON": "\u30d8\u30eb\u30d7(&H)",
    "UNZIPPED": "%d \u500b\u306e\u30d5\u30a1\u30a4\u30eb\u3092 \u5c55\u958b\u3057\u307e\u3057\u305f",
    "OVERWRITE_QUESTION": "\u30d5\u30a1\u30a4\u30eb %s \u306f \u3059\u3067\u306b "
                          "\u3042\u308a\u307e\u3059\u3002\u4e0a\u66f8\u304d\u3057\u307e\u3059\u304b?",
    "PASSWORD_TITLE": "Vellox \u81ea\u5df1\u89e3\u51cd - \u30d1\u30b9\u30ef\u30fc\u30c9",
    "PASSWORD_PROMPT": "\u3053\u306e\u30d5\u30a1\u30a4\u30eb\u306f \u30d1\u30b9\u30ef\u30fc\u30c9\u3067 "
                       "\u4fdd\u8b77\u3055\u308c\u3066\u3044\u307e\u3059\u3002\\n\\n"
                       "\u30d1\u30b9\u30ef\u30fc\u30c9(&P):",
    "OK_BUTTON": "OK",
    "CANCEL_BUTTON": "\u30ad\u30e3\u30f3\u30bb\u30eb",
}
LANGUAGES = {"de": GERMAN, "ja": JAPANESE}
# The controls each key's text lands on.
MAIN_CONTROLS = {FOLDER_LABEL: "FOLDER_LABEL", BROWSE: "BROWSE_BUTTON", OVERWRITE: "OVERWRITE_BOX",
                 UNZIP: "UNZIP_BUTTON", 113: "ARCHIVER_BUTTON", CLOSE: "CLOSE_BUTTON",
                 112: "ABOUT_BUTTON", 104: "HELP_BUTTON"}
PASSWORD_CONTROLS = {PASSWORD_TEXT: "PASSWORD_PROMPT", 1: "OK_BUTTON", 2: "CANCEL_BUTTON"}
# UTF-8 in the environment, so that Wine reads the Unix paths as UTF-8 with code page 1252.
LOCALE = {"LC_ALL": "C.UTF-8"}

work = None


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


def shown(texts, key):
    """A text as the self-extractor shows it: the file's \\n a line break."""
    return texts[key].replace("\\n", "\n")


def build(language, *options):
    """A self-extractor of two files with the language's texts."""
    texts_path = os.path.join(work.name, language + ".txt")
    with open(texts_path, "w", encoding="utf-8") as f:
        f.write("".join("%s=%s\n" % item for item in LANGUAGES[language].items()))
    zip_path = os.path.join(work.name, language + ".zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        z.writestr("eins.txt", b"1\n")
        z.writestr("zwei.txt", b"2\n")
    name = "%s%s.exe" % (language, "-locked" if options else "")
    return wt.make_sfx(zip_path, os.path.join(work.name, name), "--texts", texts_path, *options)


class Texts(unittest.TestCase):
    def dialogs_at(self, language, dpi, shot=None):
        """The main dialog, the overwrite question and the count box of one run, and the
        password dialog of another, as the driver reports them."""
        texts = LANGUAGES[language]
        wt.set_dpi(dpi)
        taken = []

        def capture(event):
            if shot and event["event"] == "hold" and not taken:
                wt.screenshot(shot)
                taken.append(shot)

        with wt.run_folder() as folder:
            out = os.path.join(folder, "out")
            os.makedirs(out)
            with open(os.path.join(out, "zwei.txt"), "wb") as f:
                f.write(b"old\n")
            question = shown(texts, "OVERWRITE_QUESTION").split("%s")[0]
            count = shown(texts, "UNZIPPED").replace("%d", "2")
            events, code = wt.run_stub(build(language), steps=[
                wt.DIALOG, wt.HOLD, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.press(wt.IDYES, question), wt.press(wt.IDOK, count), wt.click(CLOSE), wt.EXIT],
                folder=folder, env=LOCALE, on_event=capture)
            self.assertEqual(code, 0)
            dialog = wt.dialogs(events)[0]
            boxes = wt.boxes(events)
            title = shown(texts, "PASSWORD_TITLE")
            events, _ = wt.run_stub(build(language, "--password"), steps=[
                wt.DIALOG, wt.set_text(FOLDER, wt.windows_path(out)), wt.click(UNZIP),
                wt.other(title), wt.other_click(2), wt.click(CLOSE), wt.EXIT],
                folder=folder, env=LOCALE)
            password = [e for e in events if e["event"] == "window" and e["caption"] == title][0]
        return dialog, boxes, password

    def check_language(self, language, shot=None):
        texts = LANGUAGES[language]
        for dpi in DPIS:
            dialog, boxes, password = self.dialogs_at(language, dpi, shot if dpi == 96 else None)
            with self.subTest(language=language, dpi=dpi):
                self.assertTrue(dialog["caption"].startswith(texts["CAPTION"] + " - "), dialog["caption"])
                for control, key in MAIN_CONTROLS.items():
                    self.assertEqual(wt.control(dialog, control)["text"], shown(texts, key))
                self.assertEqual(wt.control(dialog, INTRO)["text"],
                                 shown(texts, "INTRO").replace("%s", language + ".exe"))
                for control, key in PASSWORD_CONTROLS.items():
                    self.assertEqual(wt.control(password, control)["text"], shown(texts, key))
                self.assertEqual([b["caption"] for b in boxes], [texts["CAPTION"]] * 2)
                before, after = shown(texts, "OVERWRITE_QUESTION").split("%s")
                self.assertTrue(boxes[0]["text"].startswith(before), boxes[0]["text"])
                self.assertTrue(boxes[0]["text"].endswith("zwei.txt" + after), boxes[0]["text"])
                self.assertEqual(boxes[1]["text"], shown(texts, "UNZIPPED").replace("%d", "2"))
                assert_no_text_clipped(self, dialog, dpi)
                assert_no_text_clipped(self, password, dpi)

    def test_german(self):
        shot = os.path.join(wt.SOURCE_DIR, "build", "texts-de-dialog.png")
        self.check_language("de", shot)
        if shutil.which("convert"):
            subprocess.run(["convert", shot, "-trim", "+repage", shot], timeout=60, check=False)

    def test_japanese(self):
        self.check_language("ja")


wt.for_each_stub(globals())

if __name__ == "__main__":
    unittest.main()
