"""The programs the stub is measured against under Wine, built once into build/bench/peers/:

  unzipsfx-ARCH.exe, unzip-ARCH.exe  Info-ZIP UnZipSFX and UnZip 6.0, cross-compiled with
                                     mingw-w64 for every stub architecture from Debian's
                                     `unzip` source package;
  floor-ARCH.exe                     bench/floor.c: the same tree with the same calls, no
                                     decoding, no window;
  idle_console-ARCH.exe              tools/wine_baseline/idle_console.c: a console start-up;
  idle_dialog-ARCH.exe               tools/wine_baseline/idle_dialog.c: a GUI start-up.

The source package comes through `apt-get source` with a package list of its own in
build/bench/apt (deb-src lines made from the machine's own deb entries), so the machine's
apt configuration is left as it is. Info-ZIP's win32/Makefile.gcc builds it unchanged; two
make variables do what a cross build needs: no assembler CRC (NOASM), and <windows.h>
included before Info-ZIP's own headers, whose macro CR otherwise renames a bit-field of
mingw-w64's winnt.h."""

import glob
import os
import re
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
BENCH_BUILD = os.path.join(SOURCE_DIR, "build", "bench")
PEER_DIR = os.path.join(BENCH_BUILD, "peers")
APT_DIR = os.path.join(BENCH_BUILD, "apt")
BUILD_LIMIT = 1800  # seconds for one cross build of UnZip on a loaded machine
TRIPLETS = {"win32": "i686-w64-mingw32", "win64": "x86_64-w64-mingw32"}


def _deb_entries():
    """(options, uri, suite, components) of every deb entry the machine's apt reads, but
    for security suites, whose mirrors need not serve the sources their lists name."""
    entries = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in open(path).read().split("\n\n"):
            fields = {}
            for line in stanza.splitlines():
                if ":" in line and not line.startswith("#"):
                    key, value = line.split(":", 1)
                    fields[key.strip().lower()] = value.strip()
            if "deb" not in fields.get("types", "").split() or fields.get("enabled") == "no":
                continue
            options = "[signed-by=%s]" % fields["signed-by"] if "signed-by" in fields else ""
            for uri in fields.get("uris", "").split():
                for suite in fields.get("suites", "").split():
                    entries.append((options, uri, suite, fields.get("components", "main")))
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if not os.path.exists(path):
            continue
        for line in open(path):
            match = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
            if match:
                entries.append(((match.group(1) or "").strip(), match.group(2), match.group(3),
                                match.group(4).strip()))
    return [e for e in entries if "security" not in e[2]]


def _apt(*args):
    options = ["-o", "Dir::Etc::SourceList=" + os.path.join(APT_DIR, "sources.list"),
               "-o", "Dir::Etc::SourceParts=/dev/null",
               "-o", "Dir::State::Lists=" + os.path.join(APT_DIR, "lists"),
               "-o", "Dir::Cache=" + os.path.join(APT_DIR, "cache"),
               "-o", "APT::Get::List-Cleanup=0", "-o", "APT::Sandbox::User=root", "-qq"]
    subprocess.run(["apt-get", *options, *args], check=True, timeout=BUILD_LIMIT,
                   cwd=os.path.join(APT_DIR, "src"), stdout=subprocess.DEVNULL)


def unzip_source():
    """The unpacked, Debian-patched UnZip source tree (fetched once)."""
    found = sorted(glob.glob(os.path.join(APT_DIR, "src", "unzip-*", "win32", "Makefile.gcc")))
    if found:
        return os.path.dirname(os.path.dirname(found[-1]))
    for folder in ("lists/partial", "cache/archives/partial", "src"):
        os.makedirs(os.path.join(APT_DIR, folder), exist_ok=True)
    entries = _deb_entries()
    if not entries:
        raise SystemExit("peers: the machine's apt lists no deb entry to take sources from")
    with open(os.path.join(APT_DIR, "sources.list"), "w") as f:
        for options, uri, suite, components in entries:
            f.write("deb-src %s %s %s %s\n" % (options, uri, suite, components))
    print("peers: fetching Debian's unzip source package", flush=True)
    _apt("update")
    _apt("source", "unzip")
    return unzip_source()


def _compile(arch, source, out, *flags, libraries=()):
    subprocess.run([TRIPLETS[arch] + "-gcc", "-Os", "-Wall", *flags, "-o", out, source,
                    *libraries], check=True, timeout=300)


def build(arch):
    """Builds what is missing for `arch`; answers {name: path}. An UnZip that does not
    build is reported and left out (None); the other programs must build."""
    os.makedirs(PEER_DIR, exist_ok=True)
    paths = {name: os.path.join(PEER_DIR, "%s-%s.exe" % (name, arch))
             for name in ("unzipsfx", "unzip", "floor", "idle_console", "idle_dialog")}
    if not os.path.exists(paths["floor"]):
        _compile(arch, os.path.join(HERE, "floor.c"), paths["floor"], "-mconsole")
    if not os.path.exists(paths["idle_console"]):
        _compile(arch, os.path.join(SOURCE_DIR, "tools", "wine_baseline", "idle_console.c"),
                 paths["idle_console"], "-mconsole")
    if not os.path.exists(paths["idle_dialog"]):
        entry = "_idle_entry" if arch == "win32" else "idle_entry"  # i386 adds a '_'
        _compile(arch, os.path.join(SOURCE_DIR, "tools", "wine_baseline", "idle_dialog.c"),
                 paths["idle_dialog"], "-nostdlib", "-mwindows", "-e", entry,
                 libraries=("-lkernel32", "-luser32"))
    if not (os.path.exists(paths["unzipsfx"]) and os.path.exists(paths["unzip"])):
        tree = os.path.join(PEER_DIR, "unzip-" + arch)
        shutil.rmtree(tree, ignore_errors=True)
        shutil.copytree(unzip_source(), tree)
        triplet = TRIPLETS[arch]
        print("peers: building UnZip and UnZipSFX for %s (a few minutes)" % arch, flush=True)
        done = subprocess.run(
            ["make", "-f", "win32/Makefile.gcc", "-j2", "CC=%s-gcc" % triplet,
             "AR=%s-ar" % triplet, "RC=%s-windres" % triplet, "NOASM=1", "CC_CPU_OPT=",
             "LOCAL_UNZIP=-include windows.h", "unzip.exe", "unzipsfx.exe"],
            cwd=tree, timeout=BUILD_LIMIT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            print("peers: UnZip for %s did not build:\n%s"
                  % (arch, done.stdout.decode(errors="replace")[-2000:]), flush=True)
            return dict(paths, unzipsfx=None, unzip=None)
        for name in ("unzipsfx", "unzip"):
            shutil.copyfile(os.path.join(tree, name + ".exe"), paths[name])
    return paths


def make_unzipsfx_archive(unzipsfx, archive, out):
    """UnZipSFX with the archive behind it, offsets adjusted by `zip -A`."""
    with open(out, "wb") as f:
        for part in (unzipsfx, archive):
            with open(part, "rb") as src:
                shutil.copyfileobj(src, f)
    subprocess.run(["zip", "-A", "-q", out], check=True, timeout=600)
    return out
