"""An update notice in the product under Xvfb: a real dialog titled "Havenor updates" that a key press dismisses,
while the program goes on."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import gui  # noqa: E402
import harness  # noqa: E402

PRODUCT = os.path.join(gui.BUILD, "src", "havenor-desktop")


class UpdateNotice(gui.GuiTestCase):
    def visible(self, title):
        return self.display.search_visible("--name", title)

    def start_with_notice(self):
        home = tempfile.mkdtemp(prefix="havenor-notice-home-")
        self.addCleanup(shutil.rmtree, home, True)
        record = os.path.join(home, "Library", "Application Support", "Havenor", "updates", "pending_update.json")
        harness.write_text(record, json.dumps({"target": "0.3.0", "from": "0.2.9", "attempts": 3, "reverted": True},
                                              indent=2))
        tmp = tempfile.mkdtemp(prefix="havenor-notice-")
        self.addCleanup(shutil.rmtree, tmp, True)
        app = harness.make_bundle(tmp, program=PRODUCT)
        env = dict(self.display.env)
        env.update({"HOME": home, "HAVENOR_API_PORT": str(harness.free_port()),
                    "PATH": harness.PLAIN_PATH})
        proc = subprocess.Popen([harness.bundle_executable(app)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop, proc)
        notice = gui.wait_for(lambda: self.visible("^Havenor updates$"), what="the notice window")[0]
        self.assertFalse(os.path.exists(record), "the record goes once the notice is up")
        return proc, notice

    def test_the_revert_notice_is_a_dialog_that_a_key_dismisses(self):
        proc, notice = self.start_with_notice()
        # The notice may come up before the main window is mapped; it must be there before the dismissal is judged.
        gui.wait_for(lambda: self.visible("^Havenor$"), what="the main window")
        self.display.screenshot("update-notice")
        self.display.xdotool("windowactivate", "--sync", notice)
        self.display.xdotool("key", "--clearmodifiers", "Return")
        gui.wait_for(lambda: not self.visible("^Havenor updates$"), what="the notice to go")
        self.assertIsNone(proc.poll(), "dismissing a notice changes nothing else")
        self.assertTrue(self.visible("^Havenor$"), "the main window stays")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(30), 0)

    def test_quitting_with_a_notice_on_screen_ends_in_order(self):
        proc, _ = self.start_with_notice()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(30), 0)

    def stop(self, proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(10)


if __name__ == "__main__":
    gui.unittest.main(verbosity=2)
