"""The ditto stand-in against `cp -a` of the same tree: contents, modes, modification times and links."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from harness import snapshot

BUILD = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "default")
DITTO = os.path.join(BUILD, "tools", "ditto", "ditto")


def run_ditto(*args):
    return subprocess.run([DITTO, *args], capture_output=True, text=True, timeout=120)


class DittoTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="havenor-ditto-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.src = os.path.join(self.tmp, "Havenor.app")
        self.make_tree(self.src)

    def make_tree(self, root):
        """A bundle-like tree with unusual modes, nanosecond times and every kind of link."""
        files = {
            "Contents/Info.plist": (b"<plist/>", 0o644),
            "Contents/MacOS/havenor-desktop": (b"\x7fELF" + bytes(range(256)) * 64, 0o755),
            "Contents/Resources/secret": (b"s", 0o600),
            "Contents/Resources/read-only": (b"r", 0o444),
            "Contents/Resources/setgid": (b"g", 0o2755),
            "Contents/Resources/empty": (b"", 0o640),
            "Contents/Resources/web/index.html": (b"<html></html>", 0o644),
            "Contents/Resources/big.bin": (os.urandom(3 * 1024 * 1024 + 17), 0o644),
        }
        for rel, (data, mode) in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
        os.makedirs(os.path.join(root, "Contents/Empty Folder"))
        os.symlink("../MacOS/havenor-desktop", os.path.join(root, "Contents/Resources/relative-link"))
        os.symlink("/etc/hostname", os.path.join(root, "Contents/Resources/absolute-link"))
        os.symlink("missing", os.path.join(root, "Contents/Resources/dangling-link"))
        os.symlink("web", os.path.join(root, "Contents/Resources/folder-link"))
        t = 1_500_000_000_123_456_789
        for folder, dirs, names in os.walk(root, topdown=False):
            for name in dirs + names:
                t += 1_000_000_007
                os.utime(os.path.join(folder, name), ns=(t, t), follow_symlinks=False)
        os.chmod(os.path.join(root, "Contents/Resources/web"), 0o555)  # read-only folder, after filling it
        os.utime(os.path.join(root, "Contents/Resources/web"), ns=(t, t))
        os.utime(root, ns=(t + 5, t + 5))

    def test_matches_cp_archive(self):
        reference = os.path.join(self.tmp, "reference.app")
        subprocess.run(["cp", "-a", self.src, reference], check=True)
        dst = os.path.join(self.tmp, "missing", "parents", "Havenor.app")
        r = run_ditto(self.src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        expected = snapshot(reference)
        self.assertEqual(snapshot(dst), expected)
        self.assertEqual(snapshot(self.src), expected)  # the source is left as it was

    def test_merges_into_an_existing_copy(self):
        dst = os.path.join(self.tmp, "copy.app")
        self.assertEqual(run_ditto(self.src, dst).returncode, 0)
        with open(os.path.join(self.src, "Contents/Info.plist"), "wb") as f:
            f.write(b"<plist>new</plist>")
        with open(os.path.join(dst, "Contents/extra"), "wb") as f:
            f.write(b"kept")
        r = run_ditto(self.src, dst)  # read-only files and folders from the first copy are replaced
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(dst, "Contents/Info.plist"), "rb") as f:
            self.assertEqual(f.read(), b"<plist>new</plist>")
        with open(os.path.join(dst, "Contents/extra"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertEqual(stat.S_IMODE(os.lstat(os.path.join(dst, "Contents/Resources/web")).st_mode), 0o555)

    def test_single_file(self):
        src = os.path.join(self.src, "Contents/Resources/secret")
        dst = os.path.join(self.tmp, "a", "b", "secret")
        self.assertEqual(run_ditto(src, dst).returncode, 0)
        self.assertEqual(stat.S_IMODE(os.lstat(dst).st_mode), 0o600)
        self.assertEqual(os.lstat(dst).st_mtime_ns, os.lstat(src).st_mtime_ns)

    def test_failures_are_reported(self):
        cases = [
            ("no arguments", []),
            ("one argument", [self.src]),
            ("three arguments", [self.src, self.tmp + "/x", self.tmp + "/y"]),
            ("missing source", [self.tmp + "/nothing", self.tmp + "/x"]),
            ("into itself", [self.src, self.src + "/Contents/inner"]),
            ("onto itself", [self.src, self.src]),
        ]
        for what, args in cases:
            with self.subTest(what):
                r = run_ditto(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertTrue(r.stderr.startswith(("ditto: ", "usage: ditto")), r.stderr)

    def test_uncopyable_entry_fails_but_copies_the_rest(self):
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(os.path.join(self.src, "Contents/socket"))
        dst = os.path.join(self.tmp, "copy.app")
        r = run_ditto(self.src, dst)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Contents/socket", r.stderr)
        self.assertTrue(os.path.exists(os.path.join(dst, "Contents/Info.plist")))
        self.assertFalse(os.path.lexists(os.path.join(dst, "Contents/socket")))


if __name__ == "__main__":
    unittest.main()
