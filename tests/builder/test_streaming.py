"""The builder writes the archive as it packs it: a pool of threads compresses files in
pieces (a file larger than a piece is cut and its deflate streams joined), the output is the
same bytes for any number of threads and whatever order the file system lists the tree in,
SOURCE_DATE_EPOCH clamps newer file times, and every file goes under a temporary name
renamed at the end, so a build that fails (a full disk, an unreadable file) or is
interrupted leaves nothing and keeps an older OUTPUT as it was. A rebuilt split set
removes the earlier set's volumes it does not use and refuses to overwrite files that are
no volume of an earlier set."""

import glob
import os
import pwd
import random
import re
import resource
import signal
import subprocess
import time
import unittest
import zipfile

from test_make_sfx import MAKE_SFX, BuilderTestCase, read_tree, run_make_sfx, write_tree

PIECE_SIZE = 4 << 20  # tools/make_sfx/piece_compress.h


def words(rng, size):
    """Text that deflate shrinks, but not to nothing: random words from a small list."""
    vocabulary = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(500)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + b" "
    return bytes(out[:size])


def tree_files():
    """A large file of three pieces, some small ones, one that deflate does not shrink."""
    rng = random.Random(27)
    return {
        "big/words.txt": words(rng, 2 * PIECE_SIZE + 12345),
        "small/a.txt": b"hello\n",
        "small/b.txt": words(rng, 70000),
        "small/noise.bin": rng.randbytes(30000),
        "z/empty.txt": b"",
    }


def temp_files(folder):
    return glob.glob(os.path.join(folder, ".make-sfx-*"))


class StreamingTests(BuilderTestCase):
    def make_tree(self, name, order, files=None):
        """Writes the files in `order` (a list of names), all with one time."""
        files = files or tree_files()
        root = self.path(name)
        for rel in order:
            write_tree(root, {rel: files[rel]})
        stamp = time.mktime((2020, 5, 6, 7, 8, 10, 0, 0, -1))
        for folder, dirs, names in os.walk(root):
            for entry in dirs + names:
                os.utime(os.path.join(folder, entry), (stamp, stamp))
        return root

    def build_bytes(self, root, *options):
        output = self.build(root, *options, name="built.exe")
        with open(output, "rb") as f:
            return f.read()

    def test_the_same_bytes_for_any_number_of_jobs_and_any_listing_order(self):
        names = list(tree_files())
        forward = self.make_tree("forward", names)
        backward = self.make_tree("backward", names[::-1])
        reference = self.build_bytes(forward, "--jobs", "1")
        for root, jobs in ((forward, "2"), (forward, "8"), (backward, "1"), (backward, "8")):
            with self.subTest(tree=os.path.basename(root), jobs=jobs):
                self.assertEqual(self.build_bytes(root, "--jobs", jobs), reference)

    def test_a_file_of_several_pieces_reads_back_with_every_tool(self):
        root = self.make_tree("tree", list(tree_files()))
        output = self.build(root, "--jobs", "2")
        self.assert_tools_accept(output)
        self.assertEqual(self.unzip_to(output, self.path("unpacked")), read_tree(root))
        with zipfile.ZipFile(output) as z:
            big = z.getinfo("big/words.txt")
            self.assertEqual(big.compress_type, zipfile.ZIP_DEFLATED)
            self.assertLess(big.compress_size, big.file_size // 2)
            self.assertEqual(z.getinfo("small/noise.bin").compress_type, zipfile.ZIP_STORED)

    def test_encrypted_files_of_several_pieces_open_with_the_password(self):
        files = tree_files()
        files["big/noise.bin"] = random.Random(4).randbytes(PIECE_SIZE + 5000)  # stored
        root = self.make_tree("tree", list(files), files)
        with open(self.path("password.txt"), "w") as f:
            f.write("pässwörd\n")
        for cipher in ("aes256", "zipcrypto"):
            with self.subTest(cipher=cipher):
                output = self.build(root, f"--encrypt={cipher}", "--password-file",
                                    self.path("password.txt"), name=f"{cipher}.exe")
                out = self.path("unpacked-" + cipher)
                result = subprocess.run(["7z", "x", "-ppässwörd", f"-o{out}", output],
                                        capture_output=True, text=True, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(read_tree(out), read_tree(root))

    def test_levels_trade_size_for_time_and_level_0_stores(self):
        root = self.make_tree("tree", list(tree_files()))
        sizes = {}
        for level in ("0", "1", "12"):
            output = self.build(root, "--level", level, name=f"level{level}.exe")
            self.assertEqual(self.unzip_to(output, self.path("x" + level)), read_tree(root))
            sizes[level] = os.path.getsize(output)
            with zipfile.ZipFile(output) as z:
                methods = {i.compress_type for i in z.infolist() if not i.is_dir()}
            self.assertEqual(methods == {zipfile.ZIP_STORED}, level == "0", f"level {level}")
        self.assertGreater(sizes["0"], sizes["1"])
        self.assertGreater(sizes["1"], sizes["12"])

    def test_source_date_epoch_clamps_newer_file_times(self):
        root = self.make_tree("tree", ["small/a.txt", "small/b.txt"])
        old = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))
        os.utime(os.path.join(root, "small/a.txt"), (old, old))
        epoch = int(time.mktime((2010, 1, 2, 3, 4, 6, 0, 0, -1)))
        output = self.path("clamped.exe")
        result = subprocess.run([MAKE_SFX, self.stub, root, output], capture_output=True, text=True,
                                env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        self.assertEqual(result.returncode, 0, result.stderr)
        with zipfile.ZipFile(output) as z:
            self.assertEqual(z.getinfo("small/a.txt").date_time, (2001, 2, 3, 4, 5, 6), "older: kept")
            self.assertEqual(z.getinfo("small/b.txt").date_time, (2010, 1, 2, 3, 4, 6), "newer: clamped")
            self.assertEqual(z.getinfo("small/").date_time, (2010, 1, 2, 3, 4, 6), "folders too")
        result = subprocess.run([MAKE_SFX, self.stub, root, self.path("bad.exe")], capture_output=True,
                                text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="yesterday"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("SOURCE_DATE_EPOCH", result.stderr)

    def test_jobs_and_level_out_of_range_are_wrong_calls(self):
        root = self.make_tree("tree", ["small/a.txt"])
        cases = [
            (["--jobs", "0"], "--jobs takes a number from 1 to 1024"),
            (["--jobs=many"], "--jobs takes a number from 1 to 1024"),
            (["--level", "13"], "--level takes a number from 0 to 12"),
            (["--level=-1"], "--level takes a number from 0 to 12"),
        ]
        for options, text in cases:
            with self.subTest(options=options):
                result = run_make_sfx(*options, self.stub, root, self.path("out.exe"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.exe")))


def run_at_terminal(*args):
    """Runs make-sfx with standard error on a pseudo-terminal; answers its exit code and
    what it drew there."""
    master, slave = os.openpty()
    proc = subprocess.Popen([MAKE_SFX, *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    drawn = bytearray()
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the program ended and closed the terminal
            break
        if not chunk:
            break
        drawn += chunk
    os.close(master)
    return proc.wait(timeout=900), drawn.decode(errors="replace")


class ProgressLineTests(BuilderTestCase):
    def test_the_line_moves_while_one_big_file_is_packed_with_lzma(self):
        # One file is one LZMA job: the line must move with what the job has read, not
        # jump from nothing to the end when the file is written. Noise keeps the encoder
        # busy for seconds, well past the second before the line appears.
        root = self.path("tree")
        write_tree(root, {"noise.bin": random.Random(5).randbytes(12 << 20)})
        cases = [([], True), (["-q"], False)]
        for quiet, drawn in cases:
            with self.subTest(options=quiet):
                code, text = run_at_terminal(*quiet, "--method", "lzma", "--level", "6",
                                             "--jobs", "1", "--stub", self.stub, root,
                                             self.path("out.exe"))
                self.assertEqual(code, 0, text)
                percents = [int(p) for p in re.findall(r"MiB \((\d+)%\)", text)]
                if drawn:
                    self.assertTrue(any(0 < p < 100 for p in percents),
                                    "no line drawn while the file was packed: %r" % text[-300:])
                else:
                    self.assertEqual(percents, [], "a line drawn with -q")


class FailedBuildTests(BuilderTestCase):
    """A build that fails or is stopped leaves no file behind and an older OUTPUT as it was."""

    def old_output(self):
        output = self.path("out", "setup.exe")
        os.makedirs(os.path.dirname(output))
        with open(output, "wb") as f:
            f.write(b"the earlier build")
        return output

    def assert_left_as_it_was(self, output):
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"the earlier build")
        self.assertEqual(temp_files(os.path.dirname(output)), [], "no temporary file left")

    def test_a_full_disk_is_named_and_keeps_the_old_output(self):
        root = self.path("tree")
        write_tree(root, {"noise.bin": random.Random(5).randbytes(3 << 20)})
        output = self.old_output()
        limit = 1 << 20  # ulimit -f: writes past it fail with EFBIG, as on a full disk

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = subprocess.run([MAKE_SFX, self.stub, root, output], capture_output=True, text=True,
                                preexec_fn=limit_file_size)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"cannot write {output}: File too large", result.stderr)
        self.assert_left_as_it_was(output)

    def test_an_interrupted_build_leaves_nothing(self):
        root = self.path("tree")
        rng = random.Random(9)
        write_tree(root, {f"part{i}.txt": words(rng, 3 << 20) for i in range(8)})
        output = self.old_output()
        # The slowest level on one thread: the build lasts long enough to be caught in it.
        process = subprocess.Popen([MAKE_SFX, "--level", "12", "--jobs", "1", self.stub, root, output],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not temp_files(os.path.dirname(output)) and time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "the build ended before it could be interrupted")
            time.sleep(0.01)
        self.assertTrue(temp_files(os.path.dirname(output)), "the build writes a temporary file")
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), -signal.SIGINT)
        process.stdout.close()
        process.stderr.close()
        self.assert_left_as_it_was(output)

    def test_a_file_that_changes_size_while_it_is_read_is_named(self):
        # A file of /proc lists as empty and reads as text: it grew since it was listed.
        root = self.path("tree")
        write_tree(root, {"a.txt": b"still\n"})
        os.symlink("/proc/self/status", os.path.join(root, "status"))
        output = self.old_output()
        result = run_make_sfx(self.stub, root, output)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{root}/status changed while it was read", result.stderr)
        self.assert_left_as_it_was(output)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the build as another user")
    def test_an_unreadable_file_or_a_closed_folder_is_named_and_nothing_is_written(self):
        # Root reads and writes everywhere, so the build runs as nobody, for whom one file
        # of the tree, or the output's folder, is closed.
        os.chmod(self.tmp, 0o777)
        root = self.path("tree")
        write_tree(root, {"a.txt": b"readable\n", "secret.txt": b"closed\n"})
        os.chmod(os.path.join(root, "secret.txt"), 0)
        readable = self.path("readable")
        write_tree(readable, {"a.txt": b"readable\n"})
        for folder, mode in (("open", 0o777), ("closed", 0o755)):
            os.makedirs(self.path(folder))
            os.chmod(self.path(folder), mode)
        nobody = pwd.getpwnam("nobody").pw_uid
        cases = [  # tree, output folder, what is said
            (root, "open", f"cannot read {root}/secret.txt: Permission denied"),
            (readable, "closed", "cannot create a file next to " + self.path("closed", "setup.exe") +
             ": Permission denied"),
        ]
        for tree, folder, text in cases:
            with self.subTest(folder=folder):
                output = self.path(folder, "setup.exe")
                result = subprocess.run([MAKE_SFX, self.stub, tree, output], capture_output=True,
                                        text=True, preexec_fn=lambda: os.setuid(nobody))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertEqual(os.listdir(self.path(folder)), [], "nothing under OUTPUT's name")


class SplitRebuildTests(BuilderTestCase):
    def volumes(self, stem):
        return sorted(glob.glob(glob.escape(stem) + ".[0-9][0-9][0-9]"))

    def split(self, source, size):
        result = run_make_sfx("--split", size, self.stub, source, self.path("setup.exe"))
        return result

    def test_a_smaller_rebuild_removes_the_earlier_volumes_it_does_not_use(self):
        source = self.path("tree")
        write_tree(source, {f"part{i}.bin": random.Random(i).randbytes(150_000) for i in range(4)})
        result = self.split(source, "200k")
        self.assertEqual(result.returncode, 0, result.stderr)
        earlier = self.volumes(self.path("setup"))
        self.assertGreaterEqual(len(earlier), 3)
        for i in range(1, 4):
            os.remove(os.path.join(source, f"part{i}.bin"))
        result = self.split(source, "200k")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.volumes(self.path("setup")), [self.path("setup.001")])
        self.assertIn(f"removed {len(earlier) - 1} volumes of the earlier set that this one does "
                      f"not use, {self.path('setup.002')} to {self.path(f'setup.{len(earlier):03}')}",
                      result.stdout)
        with zipfile.ZipFile(self.path("setup.001")) as z:
            self.assertEqual(z.namelist(), ["part0.bin"])

    def test_a_file_that_is_no_volume_of_an_earlier_set_is_refused(self):
        source = self.path("tree")
        write_tree(source, {"a.bin": random.Random(1).randbytes(300_000)})
        foreign = {"setup.002": b"someone's file", "setup.007": b"someone's other file"}
        write_tree(self.tmp, {"setup.002": foreign["setup.002"]})
        result = self.split(source, "200k")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"{self.path('setup.002')} exists and is no volume of an earlier split set",
                      result.stderr)
        self.assertEqual(self.volumes(self.path("setup")), [self.path("setup.002")])
        self.assertFalse(os.path.exists(self.path("setup.exe")))
        # Beside a set of two volumes, a seventh is no volume of it either.
        os.remove(self.path("setup.002"))
        self.assertEqual(self.split(source, "200k").returncode, 0)
        write_tree(self.tmp, {"setup.007": foreign["setup.007"]})
        result = self.split(source, "200k")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("(whose self-extractor names 2)", result.stderr)
        with open(self.path("setup.007"), "rb") as f:
            self.assertEqual(f.read(), foreign["setup.007"])


if __name__ == "__main__":
    unittest.main()
