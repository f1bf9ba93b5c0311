"""Message dialogs under Xvfb: shown without a parent and without blocking, several at once, answered by keys, the
answer delivered off the main thread."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402


class DialogTest(gui.GuiTestCase):

    def start(self):
        probe = self.probe()
        probe.wait_line("^ready$")
        probe.window_id()
        return probe

    def dialog_window(self, title):
        return self.display.find_window("--name", "^%s$" % title)

    def answer(self, window, key):
        self.display.xdotool("windowactivate", "--sync", window)
        self.display.xdotool("key", "--clearmodifiers", key)

    def test_keys_answer_dialogs(self):
        cases = [
            # (kind, title, message, labels, key, answer)
            ("info", "Havenor updates", "Havenor is up to date.", None, "Return", "ok"),
            ("error", "Havenor updates", "", None, "Escape", "cancel"),
            ("info", "Update available", "Install it now?", ("Install", "Not now"), "Return", "ok"),
            ("warning", "Automations in progress", "Install anyway?", ("Install anyway", "Wait"), "Escape", "cancel"),
        ]
        probe = self.start()
        for number, (kind, title, message, labels, key, answer) in enumerate(cases, start=1):
            with self.subTest(title=title, key=key):
                command = "dialog %s|%s|%s" % (kind, title, message)
                if labels:
                    command += "|%s|%s" % labels
                probe.send(command)
                probe.wait_line("^dialog-posted %d$" % number)
                window = self.dialog_window(title)
                if labels:
                    self.display.screenshot("dialog-%d" % number)
                self.answer(window, key)
                probe.wait_line("^dialog-answer %d %s own-thread$" % (number, answer))
                gui.wait_for(lambda: not self.display.viewable(window), what="the dialog to close")

    def test_several_dialogs_at_once_are_answered_independently(self):
        probe = self.start()
        probe.send("dialog info|First|one|Yes|No")
        probe.send("dialog warning|Second|two|Yes|No")
        first = self.dialog_window("First")
        second = self.dialog_window("Second")
        # Neither dialog holds the other or the window up.
        self.answer(second, "Escape")
        probe.wait_line("^dialog-answer 2 cancel own-thread$")
        self.assertTrue(self.display.viewable(first))
        self.assertFalse(any(line.startswith("dialog-answer 1") for line in probe.output()))
        self.answer(first, "Return")
        probe.wait_line("^dialog-answer 1 ok own-thread$")


if __name__ == "__main__":
    unittest.main()
