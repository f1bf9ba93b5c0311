"""The product program under Xvfb: the drag strips of the boot page and of the stand-in backend's interface move
the window and toggle it maximised through the application's own access tables."""

import os
import signal
import subprocess
import sys
import tempfile
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import gui  # noqa: E402
import harness  # noqa: E402

PRODUCT = os.path.join(gui.BUILD, "src", "havenor-desktop")
EVERGREEN = (0x0f, 0x2e, 0x24)
STAND_IN_STRIP = (0xe8, 0xe3, 0xd8)


def maximised(display, window):
    state = display.run(["xprop", "-id", window, "_NET_WM_STATE"])
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


class ProductDragStrips(gui.GuiTestCase):

    def start(self, backend):
        tmp = tempfile.mkdtemp(prefix="havenor-strips-")
        self.addCleanup(shutil.rmtree, tmp, True)
        app = harness.make_bundle(tmp, backend=backend, program=PRODUCT)
        env = dict(self.display.env)
        env.update({"HAVENOR_API_PORT": str(harness.free_port()), "HOME": os.path.join(tmp, "home"),
                    "PATH": harness.PLAIN_PATH})
        os.makedirs(env["HOME"], exist_ok=True)
        proc = subprocess.Popen([harness.bundle_executable(app)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        out, err = harness.Stream(proc.stdout), harness.Stream(proc.stderr)

        def stop():
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(10)
            out.join(5)
            err.join(5)
            proc.stdout.close()
            proc.stderr.close()
        self.addCleanup(stop)
        window = self.display.find_window("--name", "^Havenor$")
        return proc, out, window

    def strip_colour_at_top(self, window, colour):
        x, y, w, h = self.display.geometry(window)
        grab = self.display.grab()
        image = self.display.image(grab)
        os.remove(grab)
        return all(gui.close(image.pixel(x + dx, y + 20), colour) for dx in range(100, 600, 50))

    def drag_and_double_click(self, window):
        self.display.xdotool("windowmove", "--sync", window, 30, 40)
        x0, y0, _, _ = self.display.geometry(window)
        self.display.xdotool("mousemove", "--sync", x0 + 400, y0 + 20)
        self.display.xdotool("mousedown", 1)
        for step in range(1, 11):
            self.display.xdotool("mousemove", "--sync", x0 + 400 + 12 * step, y0 + 20 + 9 * step)
        self.display.xdotool("mouseup", 1)
        gui.wait_for(lambda: self.display.geometry(window)[:2] == (x0 + 120, y0 + 90), what="the window moved")
        x1, y1, _, _ = self.display.geometry(window)
        self.display.xdotool("mousemove", "--sync", x1 + 400, y1 + 20)
        # On a starved machine the two clicks can land further apart than a double click may; such a pair is two
        # single clicks, so the double click is given again while the window is not maximised.
        for attempt in range(3):
            self.display.xdotool("click", "--repeat", 2, "--delay", 60, 1)
            try:
                gui.wait_for(lambda: maximised(self.display, window), timeout=20, what="maximised")
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def test_boot_page_strip(self):
        proc, out, window = self.start(backend=False)
        gui.wait_for(lambda: self.strip_colour_at_top(window, EVERGREEN), what="the boot page painted")
        self.drag_and_double_click(window)

    def test_stand_in_interface_strip(self):
        proc, out, window = self.start(backend=True)
        out.wait_for(r"^\[havenor\]\[perf\] api_ready_ms=\d+$", timeout=60)
        gui.wait_for(lambda: self.strip_colour_at_top(window, STAND_IN_STRIP), what="the interface's strip painted")
        self.display.screenshot("stand-in-interface")
        self.drag_and_double_click(window)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(30), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
