"""Running the real self-extractor under Wine, for end-to-end tests (standard library only).

Two stubs can run: "win32" (sfx-stub.exe, PE32, under the 32-bit loader) and "win64"
(sfx-stub64.exe, PE32+, under wine64). Some machines run no 32-bit code at all, and there
the 32-bit loader fails with "Exec format error". The harness probes once which stubs this
machine can run (runnable_stubs); SFX_WINE_STUBS (for instance "win64") narrows the choice,
so a machine that runs both can test what a 64-bit-only machine does. A test module ends
with for_each_stub(globals()): every test case then runs once for each runnable stub, in a
class named after it (InteractiveRun_win64), with that stub, its window driver and its
loader in use; when no stub can run, the module fails and says why.

One Wine prefix is made once and reused: $SFX_HOST_DIR/../wine-prefix (build/wine-prefix
by default). A test module calls start() in setUpModule and stop() in tearDownModule.
start() takes a file lock next to the prefix for the module's whole life, so Wine tests
never run side by side (also not from another build folder), starts its own X server on a
free display and a persistent wineserver. The prefix shows every window on a virtual
desktop: without one, Wine waits about two seconds per window for a window manager.

A run copies the self-extractor into a fresh folder on the prefix's drive C: (so its
paths are plain Windows paths) and starts wine-driver.exe, which starts the program, follows
a script of steps and reports what it sees as JSON lines (see tools/wine_driver/main.c).
The script and the events are UTF-8: the driver reads and sets window texts through the
wide calls, so texts are str as the program shows them, in any language.

Locations come from the environment: SFX_HOST_DIR (make-sfx), SFX_WIN32_DIR (sfx-stub.exe
and the 32-bit wine-driver.exe), SFX_WIN64_DIR (sfx-stub64.exe and the 64-bit driver),
SFX_SOURCE_DIR (the source tree).

The 32-bit suite (test_stub32) runs the 32-bit stub on every machine: start_stub32() runs it
natively where the 32-bit loader runs, and otherwise under qemu-i386 (emulation.py): the
process enters a user and mount namespace of its own in which 32-bit programs run emulated,
with a prefix of its own beside the shared one (made inside the namespace, since one made by
wine64 alone has no 32-bit half) and every time limit scaled by EMULATED_SCALE. Only the
stub runs emulated: Wine's own tools (wineboot, regedit, reg) and the 64-bit window driver
run under wine64, at native speed.
"""

import collections
import contextlib
import errno
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import emulation

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SFX_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
HOST_DIR = os.environ.get("SFX_HOST_DIR") or os.path.join(SOURCE_DIR, "build", "host")
WIN32_DIR = os.environ.get("SFX_WIN32_DIR") or os.path.join(SOURCE_DIR, "build", "win32")
WIN64_DIR = os.environ.get("SFX_WIN64_DIR") or os.path.join(SOURCE_DIR, "build", "win64")
# One prefix beside the host build, shared by the tests, the demo and the benchmarks; the
# 32-bit suite's emulated runs have their own. PREFIX is the one the session in use drives.
SHARED_PREFIX = os.path.join(os.path.dirname(os.path.abspath(HOST_DIR)), "wine-prefix")
EMULATED_PREFIX = SHARED_PREFIX + "-emulated"
PREFIX = SHARED_PREFIX

# A stub the harness can run: its file, the window driver built for the same architecture,
# the Wine loader that runs both, and the compiler for small test programs beside them.
StubKind = collections.namedtuple("StubKind", "name stub driver loader gcc")
STUB_KINDS = {
    "win32": StubKind("win32", os.path.join(WIN32_DIR, "sfx-stub.exe"),
                      os.path.join(WIN32_DIR, "wine-driver.exe"), "/usr/lib/wine/wine",
                      "i686-w64-mingw32-gcc"),
    "win64": StubKind("win64", os.path.join(WIN64_DIR, "sfx-stub64.exe"),
                      os.path.join(WIN64_DIR, "wine-driver.exe"), "/usr/lib/wine/wine64",
                      "x86_64-w64-mingw32-gcc"),
}
STUBS_VARIABLE = "SFX_WINE_STUBS"

# The stub in use: set by use(), by the per-stub test classes of for_each_stub, and by
# start() to the first runnable stub. Read them as wt.STUB, wt.DRIVER and so on.
KIND = STUB_KINDS["win32"]
STUB, DRIVER = KIND.stub, KIND.driver
MAKE_SFX = os.path.join(HOST_DIR, "make-sfx")
PROBE_SOURCE = os.path.join(SOURCE_DIR, "tools", "wine_baseline", "probe.c")

sys.path.insert(0, os.path.dirname(HERE))  # tests/sfxfile.py

# Time limits of a native session; an emulated one multiplies them by EMULATED_SCALE (one
# emulated run of a small self-extractor takes about a minute on an idle machine, where a
# native one takes half a second) and gives its first boot EMULATED_BOOT_TIMEOUT.
RUN_TIMEOUT = 60       # seconds for one whole run; more is a failure
STEP_TIMEOUT_MS = 20000
BOOT_TIMEOUT = 300
PROBE_TIMEOUT = 60
EMULATED_SCALE = 10
EMULATED_BOOT_TIMEOUT = 1800
READY_STAMP = ".sfx-prefix-ready"
RUNS_FOLDER = "sfx-runs"  # on drive C:

# Message box buttons as the driver reports them.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

DESKTOP_KEYS = (
    "REGEDIT4\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"
    "\"Desktop\"=\"Default\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"
    "\"Default\"=\"1024x768\"\r\n")


class WineError(AssertionError):
    """A run that did not go as scripted; the message carries the events."""

    def __init__(self, message, events=()):
        super().__init__(message + "".join("\n  " + json.dumps(e) for e in events))
        self.events = list(events)


class _Session:
    lock_file = None
    xvfb = None
    display = None
    env = None
    scale = 1            # factor of every time limit: EMULATED_SCALE in an emulated session
    tools_loader = None  # the loader of Wine's own programs (regedit, reg)
    driver_kind = None   # the StubKind whose driver runs the programs (None: the one in use)
    emulated = False     # this process has entered the namespace of emulation.enter()


_session = _Session()
_probed = None  # (names of the stubs this machine runs, why each other one does not)


def _probe():
    global _probed
    if _probed is None:
        runnable, reasons = [], []
        for kind in STUB_KINDS.values():
            try:
                done = subprocess.run([kind.loader, "--version"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=PROBE_TIMEOUT)
                if done.returncode == 0:
                    runnable.append(kind.name)
                    continue
                why = "exit code %d %s" % (done.returncode,
                                           done.stderr.decode(errors="replace").strip())
            except (OSError, subprocess.TimeoutExpired) as error:
                why = str(error)
                if getattr(error, "errno", None) == errno.ENOEXEC:
                    why += "; this machine runs no 32-bit programs"
            reasons.append("%s: its loader %s does not run here (%s)" % (kind.name, kind.loader, why))
        _probed = (runnable, reasons)
    return _probed


def runnable_stubs():
    """Names of the stubs this machine runs under Wine, narrowed by SFX_WINE_STUBS when it
    is set. Raises RuntimeError, saying why, when none is left."""
    runnable, reasons = _probe()
    wanted = os.environ.get(STUBS_VARIABLE, "").replace(",", " ").split()
    unknown = [name for name in wanted if name not in STUB_KINDS]
    if unknown:
        raise RuntimeError("%s names unknown stubs %s; known: %s"
                           % (STUBS_VARIABLE, " ".join(unknown), " ".join(STUB_KINDS)))
    chosen = [name for name in runnable if not wanted or name in wanted]
    if not chosen:
        why = list(reasons)
        if wanted:
            why.append("%s=%s" % (STUBS_VARIABLE, os.environ[STUBS_VARIABLE]))
        raise RuntimeError("no stub can run under Wine on this machine: " + "; ".join(why))
    return chosen


def use(name):
    """Makes the stub `name` ("win32" or "win64") the one that make_sfx builds from and that
    runs go through (its driver and loader)."""
    global KIND, STUB, DRIVER
    KIND = STUB_KINDS[name]
    STUB, DRIVER = KIND.stub, KIND.driver


def for_each_stub(namespace):
    """Replaces each test case class of a test module (its globals()) by one subclass per
    runnable stub, named after the stub, that uses that stub for all its tests. When no stub
    can run, the module gets one failing test that says why."""
    module = namespace["__name__"]
    cases = [value for value in list(namespace.values())
             if isinstance(value, type) and issubclass(value, unittest.TestCase)
             and value.__module__ == module]
    for case in cases:
        del namespace[case.__name__]
    try:
        names = runnable_stubs()
    except RuntimeError as error:
        reason = str(error)

        def test_a_stub_runs_under_wine(self):
            self.fail(reason)

        namespace["NoStubRuns"] = type("NoStubRuns", (unittest.TestCase,), {
            "__module__": module, "test_a_stub_runs_under_wine": test_a_stub_runs_under_wine})
        return
    for case in cases:
        for name in names:
            subclass = _case_for_stub(case, name)
            namespace[subclass.__name__] = subclass


def _case_for_stub(case, name):
    def setUpClass(cls):
        use(name)
        super(subclass, cls).setUpClass()

    subclass = type("%s_%s" % (case.__name__, name), (case,), {
        "__module__": case.__module__, "stub_kind": name,
        "setUpClass": classmethod(setUpClass)})
    return subclass


def _tools_loader():
    """The loader for Wine's own programs (wineboot, regedit): the 32-bit one where it is
    chosen, since it starts programs of either kind; else wine64."""
    return STUB_KINDS[runnable_stubs()[0]].loader


def _wine_env(display, wow64):
    """Wine's environment for a session; wow64: its prefix has the 32-bit half."""
    env = dict(os.environ)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", DISPLAY=display,
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer prompts
    if not wow64:
        # Programs that Wine starts on its own use this loader, not the 32-bit one.
        env["WINELOADER"] = STUB_KINDS["win64"].loader
    return env


def _start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("no display: Xvfb did not start (is the xvfb package installed, and "
                           "may this user create /tmp/.X11-unix?)")
    return xvfb, ":" + number


def _prefix_serves(prefix, stubs):
    """Whether `prefix` was prepared for every stub in `stubs`: a prefix made by wine64
    alone lacks the 32-bit part."""
    try:
        with open(os.path.join(prefix, READY_STAMP)) as f:
            prepared = f.read().split("stubs:", 1)[1].split()
    except (OSError, IndexError):
        return False
    return set(stubs) <= set(prepared)


def _prepare_prefix(env, stubs, boot_loader, boot_timeout):
    """Makes the prefix in use anew for `stubs` with `boot_loader`'s wineboot, unless it
    serves them already."""
    if _prefix_serves(PREFIX, stubs):
        return
    shutil.rmtree(PREFIX, ignore_errors=True)
    os.makedirs(PREFIX)
    print("winetest: preparing the Wine prefix %s with %s (the first boot takes a while%s)"
          % (PREFIX, boot_loader, ", minutes when emulated" if _session.emulated else ""),
          file=sys.stderr)
    try:
        subprocess.run([boot_loader, "wineboot", "-i"], env=env, timeout=boot_timeout,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        shutil.rmtree(PREFIX, ignore_errors=True)
        detail = (getattr(error, "stderr", b"") or b"").decode(errors="replace").strip()
        raise RuntimeError("wineboot could not prepare the Wine prefix %s with %s (%s): the "
                           "likely causes are a loader this machine cannot run (no 32-bit "
                           "support) or no display%s" % (PREFIX, boot_loader, error,
                                                         ": " + detail[-300:] if detail else ""))
    syswow64 = os.path.join(PREFIX, "drive_c", "windows", "syswow64")
    if "win32" in stubs and not (os.path.isdir(syswow64) and os.listdir(syswow64)):
        shutil.rmtree(PREFIX, ignore_errors=True)
        raise RuntimeError("wineboot with %s left the 32-bit half of the prefix %s empty"
                           % (boot_loader, PREFIX))
    keys = os.path.join(PREFIX, "drive_c", "sfx-desktop.reg")
    with open(keys, "w", newline="") as f:
        f.write(DESKTOP_KEYS)
    subprocess.run([_session.tools_loader, "regedit", windows_path(keys)], env=env,
                   timeout=boot_timeout, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, timeout=boot_timeout)
    with open(os.path.join(PREFIX, READY_STAMP), "w") as f:
        f.write("wineboot and the virtual desktop keys are done; stubs: %s\n" % " ".join(stubs))


def prepare_for_setup():
    """For the set-up script: prepares the shared prefix when it does not serve every
    runnable stub yet, and the emulated one where the 32-bit suite needs it, and answers one
    line saying which stubs Wine runs here and why not the others, and how the 32-bit suite
    runs. Raises RuntimeError naming the likely cause when Wine cannot run."""
    stubs = runnable_stubs()
    if not _prefix_serves(SHARED_PREFIX, stubs):
        start(needs=(), extra=())
        stop()
    line = "Wine runs the stubs " + " ".join(stubs) + "".join("; not " + why
                                                              for why in _probe()[1])
    try:
        mode = stub32_mode()
    except RuntimeError as error:
        return line + "; the 32-bit suite will fail: %s" % error
    if mode == "emulated" and not _prefix_serves(EMULATED_PREFIX, ["win32"]):
        # In a child process, so that this one stays outside the namespace.
        child = os.fork()
        if child == 0:
            code = 1
            try:
                start_stub32(needs=(), extra=())
                stop()
                code = 0
            except BaseException as error:
                print("setup: the emulated prefix: %s" % error, file=sys.stderr)
            finally:
                os._exit(code)
        if os.waitpid(child, 0)[1] != 0:
            raise RuntimeError("the emulated 32-bit prefix %s could not be prepared"
                               % EMULATED_PREFIX)
    return line + "; the 32-bit suite runs the 32-bit stub %s" % (
        "natively" if mode == "native" else "under qemu-i386 in %s" % EMULATED_PREFIX)


def _wineserver(*args):
    subprocess.run(["wineserver", *args], env=_session.env, timeout=limit(30),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def missing_tools(needed):
    """Of the programs and build outputs `needed`, those that are not there."""
    return [name for name in ("wineserver", "Xvfb", *needed)
            if not (os.path.exists(name) if os.sep in name else shutil.which(name))]


def limit(seconds):
    """A time limit of the session in use: `seconds` as for a native one, scaled."""
    return seconds * _session.scale


def start(needs=("stub", "driver"), extra=(MAKE_SFX,)):
    """Lock the prefix, start an X server and a persistent wineserver (setUpModule).
    `needs` names the StubKind fields that must exist for every runnable stub, `extra`
    further programs and files. No runnable stub, or a missing program or build output,
    fails the module rather than skipping it. The first runnable stub is put in use."""
    stubs = runnable_stubs()
    needed = [getattr(STUB_KINDS[name], field) for name in stubs for field in needs]
    absent = missing_tools(needed + [STUB_KINDS[name].loader for name in stubs] + list(extra))
    if absent:
        raise RuntimeError("Wine tests need: " + ", ".join(absent))
    print("winetest: Wine runs the stubs %s" % " ".join(stubs)
          + "".join("; not " + why for why in _probe()[1]), file=sys.stderr)
    use(stubs[0])
    _open_session(SHARED_PREFIX, stubs, 1, _tools_loader(), BOOT_TIMEOUT)


def stub32_mode():
    """How this machine runs the 32-bit stub: "native" where its loader runs, "emulated"
    where qemu-i386 can stand in for it. Raises RuntimeError saying why when neither works."""
    runnable, reasons = _probe()
    if "win32" in runnable:
        return "native"
    works, why = emulation.probe()
    if works:
        return "emulated"
    raise RuntimeError("the 32-bit stub runs neither natively (%s) nor emulated (%s)"
                       % ("; ".join(r for r in reasons if r.startswith("win32")), why))


def start_stub32(needs=("stub", "driver"), extra=(MAKE_SFX,)):
    """setUpModule of the 32-bit suite: as start(), with the 32-bit stub in use, natively
    where it runs (in the shared prefix), else emulated: this process enters the namespace
    of emulation.enter() (for good: call it while the process has one thread) and drives
    the emulated prefix with scaled time limits. Answers "native" or "emulated"; raises
    RuntimeError saying why when neither is possible or a build output is missing."""
    mode = stub32_mode()
    kind = STUB_KINDS["win32"]
    needed = [getattr(kind, field) for field in needs] + [kind.loader]
    if mode == "emulated":
        needed += [getattr(STUB_KINDS["win64"], field) for field in needs if field != "stub"]
        needed.append(STUB_KINDS["win64"].loader)
    absent = missing_tools(needed + list(extra))
    if absent:
        raise RuntimeError("the 32-bit suite needs: " + ", ".join(absent))
    use("win32")
    if mode == "native":
        _open_session(SHARED_PREFIX, runnable_stubs(), 1, _tools_loader(), BOOT_TIMEOUT)
    else:
        if not _session.emulated:
            emulation.enter()
            _session.emulated = True
        print("winetest: the 32-bit stub runs under qemu-i386, in %s" % EMULATED_PREFIX,
              file=sys.stderr)
        # The prefix is made by wine64's wineboot, which starts the 32-bit half of the set-up
        # itself, emulated, and waits for it. The emulated 32-bit loader's own wineboot failed
        # here ("could not load kernel32.dll"): it stops waiting before that half is there.
        _open_session(EMULATED_PREFIX, ["win32", "win64"], EMULATED_SCALE,
                      STUB_KINDS["win64"].loader, EMULATED_BOOT_TIMEOUT)
        # Every emulated process start costs most of a minute (qemu-i386 7.2 scans its page
        # table for each of the 32-bit Wine's address space reservations); the 64-bit
        # driver drives a 32-bit program as well and halves the cost of a run.
        _session.driver_kind = STUB_KINDS["win64"]
    return mode


def _open_session(prefix, stubs, scale, tools_loader, boot_timeout):
    """Locks `prefix`, starts the X server and the persistent wineserver, and prepares the
    prefix for `stubs` when it does not serve them yet."""
    global PREFIX
    PREFIX = prefix
    _session.scale, _session.tools_loader = scale, tools_loader
    os.makedirs(os.path.dirname(PREFIX), exist_ok=True)
    _session.lock_file = open(PREFIX + ".lock", "w")
    fcntl.flock(_session.lock_file, fcntl.LOCK_EX)
    try:
        _session.xvfb, _session.display = _start_xvfb()
        _session.env = _wine_env(_session.display, "win32" in stubs)
        _wineserver("-k")  # processes left by an earlier session belong to a dead display
        _prepare_prefix(_session.env, stubs, tools_loader, boot_timeout)
        _wineserver("-p")
    except BaseException:
        stop()
        raise


def stop():
    """End every Wine process of the prefix and the X server, and release the lock."""
    if _session.env:
        _wineserver("-k")
        _session.env = None
    _session.driver_kind = None
    if _session.xvfb:
        _session.xvfb.kill()
        _session.xvfb.wait()
        _session.xvfb = None
    if _session.lock_file:
        _session.lock_file.close()  # releases the lock
        _session.lock_file = None


def session_with_work_folder(module_globals, source_files=None):
    """Gives a test module the usual setUpModule and tearDownModule: the first starts the
    session and makes `work`, a temporary folder for the module's files (with
    `source_files`, written as the tree work/source); the second ends the session and
    removes the folder."""
    def set_up():
        start()
        module_globals["work"] = tempfile.TemporaryDirectory()
        if source_files is not None:
            write_tree(os.path.join(module_globals["work"].name, "source"), source_files)

    def tear_down():
        stop()
        if module_globals.get("work"):
            module_globals["work"].cleanup()

    module_globals["setUpModule"] = set_up
    module_globals["tearDownModule"] = tear_down


def windows_path(unix_path):
    """The Windows spelling of a path: drive C: for the prefix's drive_c, else Z:."""
    unix_path = os.path.abspath(unix_path)
    drive_c = os.path.join(PREFIX, "drive_c")
    if unix_path == drive_c:
        return "C:\\"
    if unix_path.startswith(drive_c + os.sep):
        return "C:\\" + os.path.relpath(unix_path, drive_c).replace("/", "\\")
    return "Z:" + unix_path.replace("/", "\\")


def write_tree(root, files):
    """Writes `files` (relative path with '/' -> bytes) below `root`, making folders."""
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


@contextlib.contextmanager
def run_folder():
    """A fresh folder on drive C: (its Unix path), removed afterwards."""
    parent = os.path.join(PREFIX, "drive_c", RUNS_FOLDER)
    os.makedirs(parent, exist_ok=True)
    folder = tempfile.mkdtemp(dir=parent)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Steps of the driver's script. Texts are escaped so that backslashes and line feeds pass.
def _escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def press(button, text=""):
    """Wait for a message box (whose text contains `text`) and press `button`."""
    return "box %d %s" % (button, _escape(text))


def press_in_window(button, caption):
    """Wait for another dialog of the program (a common dialog) by caption, press `button`."""
    return "window %d %s" % (button, _escape(caption))


DIALOG = "dialog"  # wait for the main dialog and report it
EXIT = "exit"      # wait for the program to end and report its exit code
DUMP = "dump"
HOLD = "hold"      # wait until on_event has seen the "hold" event (for screenshots)


def set_text(control, text):
    return "settext %d %s" % (control, _escape(text))


def set_check(control, checked):
    return "check %d %d" % (control, 1 if checked else 0)


def click(control):
    return "click %d" % control


def post(control, message, wparam=0, lparam=0):
    """Queue a message for a control of the main dialog (0: the dialog), as input arrives."""
    return "post %d 0x%x 0x%x 0x%x" % (control, message, wparam, lparam)


def send(control, message, wparam=0, lparam=0):
    """Send a message to a control of the main dialog (0: the dialog); its result is
    reported as a "result" event. Only messages that carry no pointers."""
    return "send %d 0x%x 0x%x 0x%x" % (control, message, wparam, lparam)


def results(events):
    """The values that the sent messages answered, in order."""
    return [e["value"] for e in events if e["event"] == "result"]


def env(name, value=None):
    """Set a variable of the program's environment (None: remove it): a step for the
    `before` list of run_program."""
    return "env %s" % _escape(name if value is None else "%s=%s" % (name, value))


def other(caption):
    """Wait for another dialog of the program (the password dialog) by caption; the next
    other_text and other_click steps act on it."""
    return "other " + _escape(caption)


def other_text(control, text):
    return "othertext %d %s" % (control, _escape(text))


def other_click(control):
    """Press a button of that dialog; the step ends once the press has been handled."""
    return "otherclick %d" % control


def wait_text(control, text):
    return "waittext %d %s" % (control, _escape(text))


def wait_shown(control, visible=True):
    """Wait until a control of the main dialog is visible (or hidden): the driver looks at
    the window itself, so the step does not wait for a busy program to answer."""
    return "shown %d %d" % (control, 1 if visible else 0)


def sleep(ms):
    return "sleep %d" % ms


def waitbox(text):
    """Wait for a message box whose text contains `text`, without pressing a button."""
    return "waitbox " + _escape(text)


def mount(letter, unix_folder=None):
    """Define drive `letter` as a removable drive on `unix_folder` through Wine's mount
    manager (None: remove the drive). Its volume label is the folder's label file."""
    return "mount %s" % letter + (" " + _escape(unix_folder) if unix_folder else "")


def insert_disk(unix_folder, text="Please insert disk", letter="a"):
    """Steps that answer a disk prompt as a user does: wait for the box, put the disk (a
    folder with its label file) in the drive, press OK."""
    return [waitbox(text), mount(letter, unix_folder), press(IDOK, text)]


LABEL_FILE = ".windows-label"


def write_label(unix_folder, label):
    """Give the folder, as a disk, the volume label `label`."""
    with open(os.path.join(unix_folder, LABEL_FILE), "w", newline="") as f:
        f.write(label + "\n")


def spanned_set(source, out_folder, volume_size, *options):
    """A spanned set of the folder or ZIP `source`, made by make-sfx from the stub in use
    with disks of `volume_size` bytes: its disk folders (disk1, disk2, ... below
    out_folder, SETUP.EXE on the first), each labelled as make-sfx asks."""
    done = subprocess.run([MAKE_SFX, "--volume-size", str(volume_size), *options, STUB, source,
                           os.path.join(out_folder, "SETUP.EXE")], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("make-sfx failed: " + done.stderr.decode(errors="replace"))
    disks = set_disks(out_folder)
    for n, disk in enumerate(disks, 1):
        write_label(disk, "PKBACK# %03d" % n)
    return disks


def set_disks(out_folder):
    """The disk folders of the spanned set in `out_folder`, in order."""
    names = sorted((d for d in os.listdir(out_folder) if d.startswith("disk")),
                   key=lambda d: int(d[4:]))
    return [os.path.join(out_folder, d) for d in names]


def disk_prompt(n):
    return "Please insert disk %d in drive A:." % n


DRIVES_KEY = "HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives"


def _reg_query(key):
    """`reg query` of a key: None when there is no such key, else its listing."""
    # A file, not a pipe: Wine's background processes, started by the first program of a
    # session, inherit the output and would hold a pipe open long after reg has ended.
    with tempfile.TemporaryFile() as output:
        done = subprocess.run([_session.tools_loader, "reg", "query", key], env=_session.env,
                              timeout=limit(60), stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.DEVNULL)
        output.seek(0)
        return output.read().decode(errors="replace") if done.returncode == 0 else None


def drive_type(letter):
    """The type the prefix's registry gives drive `letter` ("floppy", "hd", ...), or None;
    and whether the registry has the key of drive types at all."""
    listing = _reg_query(DRIVES_KEY)
    for line in (listing or "").splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].lower() == letter + ":":
            return parts[-1], True
    return None, listing is not None


@contextlib.contextmanager
def removable_drive(letter="a"):
    """Lends drive `letter` to the runs inside as a removable drive (each run defines it
    with mount steps) and then gives the prefix back the drive as it found it: its
    dosdevices link and its type in the registry, or no such drive."""
    link = os.path.join(PREFIX, "dosdevices", letter + ":")
    old_target = os.readlink(link) if os.path.islink(link) else None
    old_type, had_key = drive_type(letter)
    try:
        yield
    finally:
        with run_folder() as folder:
            script = os.path.join(folder, "driver-script.txt")
            with open(script, "w", newline="\n") as f:
                f.write(mount(letter) + "\n")
            _drive(script, limit(RUN_TIMEOUT), None)
        if os.path.lexists(link):
            os.remove(link)
        if old_target is not None:
            os.symlink(old_target, link)
        if not had_key:
            _regedit("[-%s]\n" % DRIVES_KEY, "sfx-drive.reg")
        else:
            value = '"%s"' % old_type if old_type is not None else "-"
            _regedit('[%s]\n"%s:"=%s\n' % (DRIVES_KEY, letter, value), "sfx-drive.reg")


def run_program(exe_path, args="", steps=(), folder=None, name=None, check=True,
                timeout=None, on_event=None, trace_path=None, env=None, before=()):
    """Copy `exe_path` into a folder on drive C: (`folder`, or a fresh one removed after
    the run) as `name` and run it with the command tail `args` (a string passed as is, or
    a list joined with spaces) under the driver's `steps`. on_event(event) sees each event
    as it comes, while the program runs (for instance to take a screenshot).
    trace_path: a file that receives Wine's trace of window calls (WINEDEBUG trace+win),
    which records every window text the program sets, also on windows that close at once.
    env: variables added to Wine's environment for this run (for instance a locale).
    before: steps the driver takes before it starts the program (env steps; Wine gives a
    program TMP and TEMP from its registry, so only these reach the program unchanged).
    timeout: seconds for the whole run (None: RUN_TIMEOUT, scaled for the session); a run
    that takes longer is ended and raises WineError.
    Answers (events, exit_code); exit_code is None when no step waited for the end.
    A driver failure raises WineError unless check is False."""
    if _session.env is None:
        raise RuntimeError("winetest.start() was not called")
    if not isinstance(args, str):
        args = " ".join(args)
    with contextlib.ExitStack() as stack:
        if folder is None:
            folder = stack.enter_context(run_folder())
        target = os.path.join(folder, name or os.path.basename(exe_path))
        shutil.copyfile(exe_path, target)
        command = '"%s"' % windows_path(target) + (" " + args if args else "")
        return _run_command(command, folder, steps, check, timeout, on_event, trace_path, env,
                            before)


def run_from(program, args="", steps=(), check=True, timeout=None, on_event=None,
             trace_path=None, env=None, before=()):
    """Run a program where it lies, by its Windows path (for instance A:\\SETUP.EXE on a
    drive that `before` defines), from a fresh working folder on drive C:; otherwise as
    run_program."""
    if not isinstance(args, str):
        args = " ".join(args)
    with run_folder() as folder:
        command = '"%s"' % program + (" " + args if args else "")
        return _run_command(command, folder, steps, check, timeout, on_event, trace_path, env,
                            before)


def _run_command(command, folder, steps, check, timeout, on_event, trace_path, env, before):
    script = os.path.join(folder, "driver-script.txt")
    with open(script, "w", encoding="utf-8", newline="\n") as f:
        lines = (["timeout %d" % limit(STEP_TIMEOUT_MS), "cwd " + _escape(windows_path(folder))]
                 + list(before) + ["run " + _escape(command)] + list(steps))
        f.write("\n".join(lines) + "\n")
    events, driver_code = _drive(script, timeout or limit(RUN_TIMEOUT), on_event, trace_path,
                                 env)
    if check and driver_code != 0:
        raise WineError("the run did not follow its script (driver exit %s)" % driver_code,
                        events)
    exits = [e["code"] for e in events if e["event"] == "exit"]
    return events, (exits[-1] if exits else None)


def run_stub(sfx_path, args="", steps=(), **options):
    """run_program for a self-extractor; see there."""
    return run_program(sfx_path, args, steps, **options)


def _drive(script, timeout, on_event, trace_path=None, extra_env=None):
    release = os.path.join(os.path.dirname(script), "driver-release")
    env, trace = dict(_session.env, **(extra_env or {})), None
    if trace_path:
        env["WINEDEBUG"] = "-all,trace+win"
        trace = open(trace_path, "wb")
    kind = _session.driver_kind or KIND
    started = time.monotonic()
    driver = subprocess.Popen([kind.loader, kind.driver, "@" + windows_path(script)], env=env,
                              stdout=subprocess.PIPE, stderr=trace or subprocess.DEVNULL)
    if trace:
        trace.close()  # the driver holds its own copy
    expired = threading.Event()

    def end_everything():
        expired.set()
        driver.kill()
        _wineserver("-k")  # the program too, which may hold the pipe open

    timer = threading.Timer(timeout, end_everything)
    timer.start()
    events = []
    try:
        for line in driver.stdout:
            event = _parse_line(line)
            if event:
                events.append(event)
                if on_event:
                    on_event(event)
                if event["event"] == "hold":
                    open(release, "w").close()
    finally:
        timer.cancel()
        driver.stdout.close()
        code = driver.wait()
    if _session.scale != 1:  # the figures that the time limits of emulated runs rest on
        print("winetest: an emulated run took %.0f s (limit %d s)"
              % (time.monotonic() - started, timeout), file=sys.stderr)
    if expired.is_set():
        _wineserver("-p")
        raise WineError("the Wine run took longer than %d s" % timeout, events)
    return events, code


def _parse_line(line):
    line = line.decode("utf-8").strip()
    return json.loads(line) if line.startswith("{") else None


# Reading the events.
def boxes(events):
    """Every message box that appeared, in order (each once, as first seen)."""
    return [e for e in events if e["event"] == "window" and e["kind"] == "box"]


def dialogs(events):
    return [e for e in events if e["event"] == "dialog"]


def control(window_event, control_id):
    for c in window_event["controls"]:
        if c["id"] == control_id:
            return c
    raise AssertionError("window %r has no control %d" % (window_event["caption"], control_id))


def screenshot(path):
    """The whole X screen of this module's display as an image file."""
    subprocess.run(["import", "-display", _session.display, "-window", "root", path],
                   check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def build_probe(out_dir):
    """Compile tools/wine_baseline/probe.c for the stub in use into out_dir; answers its path."""
    out = os.path.join(out_dir, "probe-%s.exe" % KIND.name)
    subprocess.run([KIND.gcc, "-O2", "-Wall", "-static", "-mwindows", "-o", out,
                    PROBE_SOURCE], check=True, timeout=120)
    return out


def set_windows_version(exe_name, version):
    """Make Wine report `version` (for instance "win31" or "win98") to programs named
    exe_name, through its per-program defaults; None removes the setting."""
    key = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + exe_name
    if version is None:
        body = "[-%s]\n" % key
    else:
        body = '[%s]\n"Version"="%s"\n' % (key, version)
    path = os.path.join(PREFIX, "drive_c", "sfx-version.reg")
    with open(path, "w", newline="") as f:
        f.write("REGEDIT4\n\n" + body)
    subprocess.run([_session.tools_loader, "regedit", windows_path(path)], env=_session.env,
                   timeout=limit(60), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def build_program(source, out_path):
    """Compile a small C test program for the stub in use (a GUI program without a
    console); answers out_path."""
    subprocess.run([KIND.gcc, "-O2", "-Wall", "-static", "-mwindows", "-o", out_path, source],
                   check=True, timeout=120)
    return out_path


def _regedit(body, name):
    path = os.path.join(PREFIX, "drive_c", name)
    with open(path, "w", newline="") as f:
        f.write("REGEDIT4\n\n" + body)
    subprocess.run([_session.tools_loader, "regedit", windows_path(path)], env=_session.env,
                   timeout=limit(60), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


DPI_KEYS = ("HKEY_CURRENT_USER\\Control Panel\\Desktop", "HKEY_CURRENT_CONFIG\\Software\\Fonts")


def set_dpi(dpi):
    """Make Wine's display report `dpi` dots per inch (its LogPixels setting) to the programs
    started from now on. Wine reads the value when its display driver starts, so every Wine
    process of the prefix is ended around the change."""
    _wineserver("-k")
    _regedit("".join('[%s]\n"LogPixels"=dword:%08x\n\n' % (key, dpi) for key in DPI_KEYS),
             "sfx-dpi.reg")
    _wineserver("-k")
    _wineserver("-p")


def set_archiver_command(command):
    """Register `command` as the default value of HKEY_CLASSES_ROOT
    vellox\\shell\\open\\command, where Run Vellox looks; None removes the whole key."""
    if command is None:
        body = "[-HKEY_CLASSES_ROOT\\vellox]\n"
    else:
        quoted = command.replace("\\", "\\\\").replace('"', '\\"')
        body = '[HKEY_CLASSES_ROOT\\vellox\\shell\\open\\command]\n@="%s"\n' % quoted
    _regedit(body, "sfx-archiver.reg")


def run_console(program, args, cwd, stdin=None, timeout=120):
    """Runs a 64-bit Windows console program (make-sfx.exe) in the session's prefix, from
    `cwd` (a Unix folder, Z: to the program); answers the CompletedProcess, its output as
    text. The output goes through files, not pipes: the services that the session's first
    program start brings up inherit its handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run([STUB_KINDS["win64"].loader, program, *args], env=_session.env,
                              cwd=cwd, input=(stdin or "").encode(), stdout=out, stderr=err,
                              timeout=limit(timeout))
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", errors="replace").replace("\r\n", "\n"))
    return subprocess.CompletedProcess(done.args, done.returncode, *texts)


def make_sfx(zip_path, out_path, *options):
    """Build a self-extractor from the stub in use with make-sfx; answers out_path."""
    done = subprocess.run([MAKE_SFX, *options, STUB, zip_path, out_path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        raise AssertionError("make-sfx failed: " + done.stderr.decode(errors="replace"))
    return out_path
