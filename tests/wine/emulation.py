"""32-bit Wine where the kernel runs no 32-bit code: qemu-i386 as the loader of 32-bit ELF
programs, registered in a binfmt_misc of the process's own user and mount namespace.

On such a kernel the 32-bit Wine loader fails with "Exec format error", and a 64-bit process
cannot switch to 32-bit code either. qemu-user runs 32-bit Linux programs on any x86-64
kernel, and binfmt_misc makes the kernel hand every 32-bit ELF program to it, so Wine's own
starts of 32-bit programs (its loader, its preloader) work too. Since Linux 6.7 each user
namespace may mount a binfmt_misc instance of its own: enter() makes the calling process root
of a new user namespace (mapped to its caller's user and group, nothing else), with private
mounts and such an instance that knows qemu-i386. Everything the process starts afterwards
inherits it; nothing outside the process changes, and it ends with the process's last child.

enter() must run while the process has one thread (the kernel refuses a user namespace to a
threaded process). probe() asks a child process to enter and start the 32-bit loader, so the
caller learns whether emulation works here without entering itself.
"""

import ctypes
import os
import subprocess
import sys

QEMU = "/usr/bin/qemu-i386"  # Debian package qemu-user
LOADER32 = "/usr/lib/wine/wine"
BINFMT = "/proc/sys/fs/binfmt_misc"
# The ELF header of an i386 executable or shared object, as qemu's own binfmt set-up spells
# it (the mask lets through the ELF version, the OS ABI and both ET_EXEC and ET_DYN). The
# flag F opens qemu-i386 now, so the rule holds whatever mounts later programs see.
I386_MAGIC = r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
I386_MASK = r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
RULE = ":sfx-qemu-i386:M::%s:%s:%s:F" % (I386_MAGIC, I386_MASK, QEMU)
PROBE_TIMEOUT = 120

CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000


def _libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (name, os.strerror(error)))


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def enter():
    """Makes this process root of a new user and mount namespace in which 32-bit ELF
    programs run under qemu-i386. Raises RuntimeError saying which step failed."""
    if not os.access(QEMU, os.X_OK):
        raise RuntimeError("%s is missing (Debian package qemu-user)" % QEMU)
    uid, gid = os.getuid(), os.getgid()
    steps = [
        ("a new user and mount namespace (unshare)",
         lambda: _libc_call("unshare", CLONE_NEWUSER | CLONE_NEWNS)),
        ("mapping the user into it", lambda: (
            _write("/proc/self/setgroups", "deny"),
            _write("/proc/self/uid_map", "0 %d 1" % uid),
            _write("/proc/self/gid_map", "0 %d 1" % gid))),
        ("private mounts", lambda: _libc_call("mount", b"none", b"/", None,
                                               MS_REC | MS_PRIVATE, None)),
        ("a binfmt_misc of its own on " + BINFMT + " (Linux 6.7 or later)",
         lambda: _libc_call("mount", b"none", BINFMT.encode(), b"binfmt_misc", 0, None)),
        ("registering qemu-i386 there", lambda: _write(BINFMT + "/register", RULE)),
    ]
    for what, step in steps:
        try:
            step()
        except OSError as error:
            raise RuntimeError("32-bit emulation: %s failed (%s)" % (what, error))


def probe():
    """Whether the 32-bit Wine loader runs here under emulation: (True, "") or (False, why)."""
    try:
        done = subprocess.run([sys.executable, os.path.abspath(__file__)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=PROBE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return False, "the emulated 32-bit loader did not answer within %d s" % PROBE_TIMEOUT
    output = done.stdout.decode(errors="replace").strip()
    if done.returncode != 0:
        return False, output[-400:] or "exit code %d" % done.returncode
    return True, ""


def _probe_child():
    try:
        enter()
    except RuntimeError as error:
        print(error)
        sys.exit(1)
    try:
        done = subprocess.run([LOADER32, "--version"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=PROBE_TIMEOUT)
    except OSError as error:
        print("32-bit emulation: %s does not run under qemu-i386 (%s)" % (LOADER32, error))
        sys.exit(1)
    if done.returncode != 0:
        print("32-bit emulation: %s --version ended with %d under qemu-i386: %s"
              % (LOADER32, done.returncode, done.stderr.decode(errors="replace").strip()))
        sys.exit(1)


if __name__ == "__main__":
    _probe_child()
