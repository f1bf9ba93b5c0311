"""The product program in a real window under Xvfb: the boot page, the hand-over to the backend's interface, and
the orderly end when the window is closed."""

import glob
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import gui  # noqa: E402
import harness  # noqa: E402

PRODUCT = os.path.join(gui.BUILD, "src", "havenor-desktop")
EVERGREEN = (0x0f, 0x2e, 0x24)


class RecordingServer:
    """An HTTP server on the backend's port that answers everything and remembers what was asked."""

    def __init__(self, port):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                body = b"<html><body style='background:#ffffff'>backend page</body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def running_below(folder):
    """The programs of running processes that were started from below folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe.startswith(folder + os.sep):
            found.append(exe)
    return found


class ProductCase(gui.GuiTestCase):
    def start(self, backend, api_port=None, env_extra=None, window=True):
        self.tmp = tempfile.mkdtemp(prefix="havenor-product-")
        app = harness.make_bundle(self.tmp, backend=backend, program=PRODUCT)
        self.port = harness.free_port()
        env = dict(self.display.env)
        env.update({"HAVENOR_API_PORT": str(self.port) if api_port is None else api_port,
                    "PATH": harness.PLAIN_PATH})
        env.update(env_extra or {})
        proc = subprocess.Popen([harness.bundle_executable(app)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(self.stop, proc)
        self.out = harness.Stream(proc.stdout)
        self.err = harness.Stream(proc.stderr)
        return proc, self.display.find_window("--name", "^Havenor$") if window else None

    def stop(self, proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(10)
        self.out.join(5)
        self.err.join(5)
        proc.stdout.close()
        proc.stderr.close()

    def page_colour_fills(self, colour):
        image = self.display.image(self.display.screenshot("product-" + self._testMethodName))
        hits = sum(1 for x in range(0, 1600, 40) for y in range(200, 1000, 40) if gui.close(image.pixel(x, y), colour))
        return hits > 100

    def assert_losing_the_display_stops_the_backend(self, lose_display):
        """Starts the product with the stand-in, loses the display once the backend is ready, and checks that the
        backend was stopped in order before the process ended with 1, leaving nothing of the run behind."""
        proc, window = self.start(backend=True)
        self.out.wait_for(r"^\[havenor\]\[perf\] api_ready_ms=\d+$", timeout=60)
        tray_folders = lambda: glob.glob(os.path.join(self.display.env["TMPDIR"], "havenor-tray-*"))
        gui.wait_for(tray_folders, what="the tray icon's folder")
        lose_display(window)
        self.assertEqual(proc.wait(60), 1)
        self.out.wait_for(r"^\[havenor\] quorix-api exited cleanly$")
        self.assertEqual(running_below(self.tmp), [])
        self.assertIn("the connection to the display was lost", self.err.text().splitlines())
        self.assertEqual(tray_folders(), [])


class ProductWindow(ProductCase):
    def test_boot_page_hands_over_to_the_backend_and_closing_ends_with_0(self):
        proc, window = self.start(backend=False)
        gui.wait_for(lambda: self.page_colour_fills(EVERGREEN), what="the boot page painted")
        self.display.screenshot("boot-page")
        server = RecordingServer(self.port)
        self.addCleanup(server.close)
        gui.wait_for(lambda: "/?havenor-desktop=1" in server.paths, what="the hand-over request")
        gui.wait_for(lambda: self.page_colour_fills((0xff, 0xff, 0xff)), what="the backend's page painted")
        self.display.xdotool("windowactivate", "--sync", window)
        self.display.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(proc.wait(30), 0)
        self.assertIn("[havenor] quorix-api binary not found", self.err.text() + self.out.text())

    def test_a_port_text_that_is_not_a_port_hands_over_nowhere(self):
        # Read loosely as part of an address (a URL reader drops the tab), this text names the server's port.
        server_port = harness.free_port()
        server = RecordingServer(server_port)
        self.addCleanup(server.close)
        digits = str(server_port)
        proc, window = self.start(backend=False, api_port=digits[:2] + "\t" + digits[2:])
        gui.wait_for(lambda: server.paths or self.page_colour_fills(EVERGREEN), what="the boot page painted")
        time.sleep(5)  # five polls of the page, one a second
        self.assertEqual(server.paths, [], "the page went to the server's port")
        self.assertTrue(self.page_colour_fills(EVERGREEN), "the boot page is still shown")
        self.assertIsNone(proc.poll())

    def test_with_the_stand_in_the_window_shows_its_interface_and_quits_in_order(self):
        proc, window = self.start(backend=True)
        self.out.wait_for(r"^\[havenor\]\[perf\] api_ready_ms=\d+$", timeout=60)
        gui.wait_for(lambda: not self.page_colour_fills(EVERGREEN), what="the backend's interface painted")
        self.display.screenshot("backend-interface")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(30), 0)
        self.out.wait_for(r"^\[havenor\] quorix-api exited cleanly$")

    def test_a_tray_that_cannot_be_built_stops_the_backend_before_the_process_ends(self):
        # Without its temporary folder the tray cannot write its icon, after the backend was launched.
        proc, _ = self.start(backend=True, env_extra={"TMPDIR": os.path.join(self.display_tmp(), "missing")},
                             window=False)
        self.assertEqual(proc.wait(60), 1)
        self.out.wait_for(r"^\[havenor\] quorix-api exited cleanly$")
        self.assertIn("error while running the setup hook: ", self.err.text())

    def display_tmp(self):
        return tempfile.mkdtemp(prefix="havenor-no-tmp-")

    def test_an_x_server_that_ends_stops_the_backend_before_the_process_ends(self):
        def end_x_server(window):
            self.display.xvfb.kill()
            self.display.xvfb.wait(10)
        self.assert_losing_the_display_stops_the_backend(end_x_server)


class ProductWithoutWindowManager(ProductCase):
    window_manager = False

    def test_a_window_destroyed_by_another_client_stops_the_backend_before_the_process_ends(self):
        # GDK takes the X errors that follow for fatal.
        self.assert_losing_the_display_stops_the_backend(lambda window: self.display.xdotool("windowclose", window))


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
