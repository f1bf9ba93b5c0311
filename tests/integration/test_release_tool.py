"""The release tool refuses a release that clients would misread, before it writes anything."""

import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from update_feed import SigningKey, release_tool  # noqa: E402


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="havenor-release-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.key = SigningKey(os.path.join(self.tmp, "keys"))
        self.out = os.path.join(self.tmp, "out")

    def bundle(self, info):
        """A small Havenor.app whose Info.plist holds `info`: a dict, or bytes written as they are."""
        app = os.path.join(self.tmp, "Havenor.app")
        shutil.rmtree(app, ignore_errors=True)
        os.makedirs(os.path.join(app, "Contents", "MacOS"))
        with open(os.path.join(app, "Contents", "MacOS", "havenor-desktop"), "w") as f:
            f.write("#!/bin/sh\n")
        with open(os.path.join(app, "Contents", "Info.plist"), "wb") as f:
            f.write(info if isinstance(info, bytes) else plistlib.dumps(info))
        return app

    def release(self, app, version):
        return subprocess.run([sys.executable, release_tool(), "--bundle", app, "--version", version,
                               "--secret-key", self.key.secret, "--url", "https://example.invalid/p.tar.gz",
                               "--out", self.out], stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_refuses_a_version_clients_cannot_read_or_that_is_not_the_bundles(self):
        cases = [
            # (version given, what the bundle's Info.plist holds, what the message names)
            ("not-a-version", {"CFBundleShortVersionString": "not-a-version"}, "is not a semantic version"),
            ("0.3", {"CFBundleShortVersionString": "0.3"}, "is not a semantic version"),
            ("v0.3.0", {"CFBundleShortVersionString": "v0.3.0"}, "is not a semantic version"),
            ("01.3.0", {"CFBundleShortVersionString": "01.3.0"}, "is not a semantic version"),
            ("0.3.0-01", {"CFBundleShortVersionString": "0.3.0-01"}, "is not a semantic version"),
            ("0.3.0+", {"CFBundleShortVersionString": "0.3.0+"}, "is not a semantic version"),
            ("18446744073709551616.0.0", {"CFBundleShortVersionString": "18446744073709551616.0.0"},
             "is not a semantic version"),
            ("../0.3.0", {"CFBundleShortVersionString": "../0.3.0"}, "is not a semantic version"),
            ("0.3.0", {"CFBundleShortVersionString": "0.2.9"}, "differs from the bundle's CFBundleShortVersionString"),
            ("0.3.0", {"CFBundleShortVersionString": "0.3.0+build.1"}, "differs from the bundle's"),
            ("0.3.0", {"CFBundleExecutable": "havenor-desktop"}, "cannot read CFBundleShortVersionString"),
            ("0.3.0", b"<plist>0.3.0</plist>", "cannot read CFBundleShortVersionString"),
        ]
        for version, info, message in cases:
            with self.subTest(version=version, info=info):
                result = self.release(self.bundle(info), version)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith("havenor-release: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out), "nothing is written")

    def test_an_existing_out_folder_is_left_as_it_was(self):
        os.makedirs(self.out)
        result = self.release(self.bundle({"CFBundleShortVersionString": "0.2.9"}), "0.3.0")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(os.listdir(self.out), [])

    def test_publishes_a_version_that_is_the_bundles_own(self):
        for version in ("0.3.0", "1.0.0-rc.1+build.5"):
            with self.subTest(version):
                result = self.release(self.bundle({"CFBundleShortVersionString": version}), version)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(self.out, "latest.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["version"], version)
                self.assertTrue(os.path.isfile(os.path.join(self.out, "Havenor-%s.tar.gz" % version)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
