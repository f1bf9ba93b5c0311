"""Crash safety of the installer's own steps: the program stopped dead (SIGKILL) with the new tree staged, right
after the swap, and with the installer done but before the restart. After the stop, and after one more start, the
install path holds a complete bundle, the record is absent or readable, and the cached previous bundle is absent or
complete. (The steps around the installer, and those of the automatic revert, are stopped dead in test_install and
test_probation.)"""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from test_install import InstallTest  # noqa: E402
from test_probation import send_quit, tree  # noqa: E402


class InstallerStoppedDead(InstallTest):
    def assert_whole(self, app, expected_tree, old_tree):
        self.assertEqual(tree(app), expected_tree, "a complete bundle stands at the install path")
        record = self.app_support("updates", "pending_update.json")
        if os.path.exists(record):
            with open(record, encoding="utf-8") as f:
                value = json.load(f)
            self.assertEqual(sorted(value), ["attempts", "from", "reverted", "target"], value)
            self.assertIsInstance(value["attempts"], int)
        previous = self.app_support("updates", "previous", "Havenor.app")
        if os.path.exists(previous):
            self.assertEqual(tree(previous), old_tree, "the cached previous bundle is complete")

    def killed_at(self, step, swapped):
        _, _, _, new_tree = self.release("0.3.0")
        app = self.bundle()
        old_tree = tree(app)
        p = self.start_ready(app, env={"HAVENOR_TEST_KILL_AT": step})
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), -signal.SIGKILL, p.err.text())
        p.kill_all()  # a backend the stopped process may have left behind
        expected = new_tree if swapped else old_tree
        self.assert_whole(app, expected, old_tree)

        q = self.start_ready(app)
        send_quit(q)
        self.assertEqual(q.wait(60), 0)
        self.assert_whole(app, expected, old_tree)

    def test_stopped_with_the_new_tree_staged(self):
        self.killed_at("install.staged", swapped=False)

    def test_stopped_right_after_the_swap(self):
        self.killed_at("install.swapped", swapped=True)

    def test_stopped_before_the_restart(self):
        self.killed_at("install.done", swapped=True)

    def test_stopped_in_the_middle_of_the_bundle_cache(self):
        self.release("0.3.0")
        app = self.bundle()
        old_tree = tree(app)
        p = self.start_ready(app, env={"PATH": harness.stalling_copy_tool(os.path.join(self.tmp, "stall-ditto"))})
        self.confirm_install(p)
        self.wait_for(lambda: any(name.endswith(".copying") for name in self._previous_folder()), 120,
                      "the bundle copy to begin")
        p.kill_all()
        self.assertFalse(os.path.exists(self.app_support("updates", "previous", "Havenor.app")),
                         "a partial copy never stands as the previous bundle")
        self.assert_whole(app, old_tree, old_tree)

        q = self.start_ready(app)
        send_quit(q)
        self.assertEqual(q.wait(60), 0)
        self.assert_whole(app, old_tree, old_tree)

    def _previous_folder(self):
        try:
            return os.listdir(self.app_support("updates", "previous"))
        except OSError:
            return []


if __name__ == "__main__":
    harness.main()
