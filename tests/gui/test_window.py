"""The main window under Xvfb with openbox: size, minimum size, no painted title bar, drag strip, double click,
window buttons, close."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402

EVERGREEN = (0x0f, 0x2e, 0x24)


def maximised(display, window):
    state = display.run(["xprop", "-id", window, "_NET_WM_STATE"])
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


class WindowTest(gui.GuiTestCase):

    def open(self):
        probe = self.probe()
        probe.wait_line("^ready$")
        window = probe.window_id()
        # The boot page has been painted once its colour fills the window.
        gui.wait_for(lambda: self.page_area(window), what="the page painted")
        return probe, window

    def page_area(self, window):
        """(left, top, width, height) of the page's colour in the window, from a screenshot."""
        x, y, w, h = self.display.geometry(window)
        grab = self.display.grab()
        image = self.display.image(grab)
        os.remove(grab)
        # Walk in from the window's left edge at a height below the buttons, and down from a spot left of them.
        probe_y = y + h // 3
        left = next((i for i in range(x, x + w) if gui.close(image.pixel(i, probe_y), EVERGREEN)), None)
        if left is None:
            return None
        top = next((j for j in range(y, y + h) if gui.close(image.pixel(left + 100, j), EVERGREEN)), None)
        if top is None:
            return None
        width = image.run_length(left, probe_y, 1, 0, EVERGREEN)
        height = image.run_length(left + 100, top, 0, 1, EVERGREEN)
        return left, top, width, height, image

    def test_opens_at_its_size_on_the_page_with_no_title_bar(self):
        probe, window = self.open()
        self.assertEqual(self.display.xdotool("getwindowname", window).strip(), "Havenor")
        left, top, width, height, image = gui.wait_for(lambda: self.page_area(window), what="page area")
        self.display.screenshot("boot-page")
        self.assertEqual((width, height), (1280, 860))
        # The page runs to the top edge: the first rows are the page's colour right across, up to the buttons.
        x, y, w, h = probe.geometry(window)
        self.assertLessEqual(top - y, 6, "only the thin window frame may lie above the page")
        for row in range(top, top + 8):
            self.assertEqual(image.run_length(left, row, 1, 0, EVERGREEN) >= 1000, True, "row %d" % row)
        # The window buttons are drawn over the page at its top right, with the page around them.
        drawn = sum(1 for dx in range(1, 90) for dy in range(4, 30)
                    if not gui.close(image.pixel(left + width - dx, top + dy), EVERGREEN, 20))
        self.assertGreater(drawn, 50, "no window buttons over the page")
        self.assertEqual(image.run_length(left + width - 90, top + 40, 1, 0, EVERGREEN), 90)

    def test_minimum_size_is_enforced(self):
        probe, window = self.open()
        hints = self.display.run(["xprop", "-id", window, "WM_NORMAL_HINTS"])
        self.assertIn("minimum size", hints)
        self.display.xdotool("windowsize", window, 400, 300)
        # The window manager handles requests in order: once the move is done, the resize was decided.
        self.display.xdotool("windowmove", "--sync", window, 40, 40)
        _, _, w, h = probe.geometry(window)
        self.assertGreaterEqual(w, 900)
        self.assertGreaterEqual(h, 600)
        left, top, width, height, _ = gui.wait_for(
            lambda: (lambda a: a if a and a[2] < 1280 else None)(self.page_area(window)), what="smaller page")
        # Asked for less, the window stops at its minimum inner size.
        self.assertEqual((width, height), (900, 600))

    def test_drag_strip_moves_and_double_click_maximises(self):
        probe, window = self.open()
        self.display.xdotool("windowmove", "--sync", window, 50, 60)
        x0, y0, w, h = probe.geometry(window)
        start_x, start_y = x0 + 300, y0 + 18
        self.display.xdotool("mousemove", "--sync", start_x, start_y)
        self.display.xdotool("mousedown", 1)
        probe.wait_line(r"^page-call window\|start_drag local admitted$")
        for step in range(1, 11):
            self.display.xdotool("mousemove", "--sync", start_x + 15 * step, start_y + 10 * step)
        self.display.xdotool("mouseup", 1)
        gui.wait_for(lambda: probe.geometry(window)[:2] == (x0 + 150, y0 + 100),
                     what="the window to follow the drag (now %r)" % (probe.geometry(window),))

        x1, y1, _, _ = probe.geometry(window)
        self.display.xdotool("mousemove", "--sync", x1 + 300, y1 + 18)
        self.display.xdotool("click", "--repeat", 2, "--delay", 60, 1)
        probe.wait_line(r"^page-call window\|internal_toggle_maximise local admitted$")
        gui.wait_for(lambda: maximised(self.display, window), what="maximised")

    def test_close_button_ends_the_process_with_0(self):
        probe, window = self.open()
        left, top, width, height, image = gui.wait_for(lambda: self.page_area(window), what="page area")
        # The close button is the rightmost of the three.
        row = top + 16
        right = next(i for i in range(left + width - 1, left + width - 80, -1)
                     if not gui.close(image.pixel(i, row), EVERGREEN, 20))
        self.display.xdotool("mousemove", "--sync", right - 7, row)
        self.display.xdotool("click", 1)
        self.assertEqual(probe.wait_exit(), 0)
        lines = probe.output()
        self.assertIn("window-event main", lines)
        self.assertIn("exit-event 0", lines)

    def test_closing_through_the_window_manager_ends_the_process_with_0(self):
        probe, window = self.open()
        self.display.xdotool("windowactivate", "--sync", window)
        self.display.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(probe.output()[-1], "exit-event 0")


class NoDisplayTest(unittest.TestCase):

    def test_without_a_display_the_build_fails_with_a_message(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["GDK_BACKEND"] = "x11"
        result = subprocess.run([gui.PROBE], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=gui.WAIT)
        self.assertEqual(result.returncode, 1)
        self.assertIn("error while building Havenor: cannot open the display", result.stderr)


if __name__ == "__main__":
    unittest.main()
