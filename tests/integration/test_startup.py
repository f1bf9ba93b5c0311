"""Start-up and orderly end of the real program: the window and tray it builds, and every way out of the loop."""

import os
import signal

import harness


class StartUp(harness.HavenorTest):
    def test_window_and_tray_are_built_from_the_configuration(self):
        p = self.start()
        state = p.wait_for_tray()
        self.assertEqual(state["windows"]["main"]["title"], "Havenor")
        self.assertEqual((state["windows"]["main"]["width"], state["windows"]["main"]["height"]), (1280, 860))
        self.assertEqual(state["tray"]["items"], [
            {"id": "show", "label": "Show Havenor"},
            {"id": "check_updates", "label": "Check for Updates\u2026"},
            {"id": "quit", "label": "Quit Havenor"},
        ])
        self.assertTrue(state["tray"]["template"])
        # The page learns the backend's origin before its own script runs.
        self.assertIn('window.__HAVENOR_API_ORIGIN__ = "http://127.0.0.1:%d";' % p.port, state["page_scripts"])

    def test_origin_script_keeps_an_odd_port_text_inert(self):
        p = self.start(env={"HAVENOR_API_PORT": '1"; alert(1); "'})
        state = p.wait_for_tray()
        # Not a port, so given quoted and escaped: one assignment of one text.
        self.assertIn('window.__HAVENOR_API_ORIGIN__ = "http://127.0.0.1:\\"1%22%3B%20alert%281%29%3B%20%22\\"";',
                      state["page_scripts"])

    def test_show_brings_the_window_forward(self):
        p = self.start()
        p.wait_for_tray()
        p.tray("show")
        state = p.wait_until(lambda s: s["windows"]["main"]["focused"] == 1, what="focus")
        self.assertEqual(state["windows"]["main"]["shown"], 1)
        p.tray("no-such-item")
        p.tray("show")
        p.wait_until(lambda s: s["windows"]["main"]["shown"] == 2, what="second show")

    def test_every_way_out_ends_with_code_zero(self):
        ways = {
            "tray quit": lambda p: p.tray("quit"),
            "window closed": lambda p: p.control("close", label="main"),
            "SIGTERM": lambda p: p.signal(signal.SIGTERM),
            "SIGINT": lambda p: p.signal(signal.SIGINT),
            "SIGHUP": lambda p: p.signal(signal.SIGHUP),
        }
        for name, way in ways.items():
            with self.subTest(name):
                p = self.start()
                p.wait_for_tray()
                way(p)
                self.assertEqual(p.wait(30), 0, p.err.text())

    def test_a_version_that_does_not_parse_ends_the_context_build_with_101(self):
        p = self.start(self.bundle(version="not.a.version"))
        self.assertEqual(p.wait(30), 101)
        self.assertIn("application context", p.err.text())

    def test_a_configuration_the_updater_cannot_read_fails_the_build_before_any_backend(self):
        # The stand-in writes this record as it starts; a launched backend also stays in the program's group.
        record = os.path.join(self.tmp, "backend-started.json")
        p = self.start(env={"QUORIX_TEST_RECORD": record})
        self.wait_for(lambda: os.path.exists(record), 30, "the backend's start record")
        p.tray("quit")
        self.assertEqual(p.wait(30), 0)
        os.remove(record)

        p = self.start(env={"HAVENOR_TEST_OMIT_PUBKEY": "1", "QUORIX_TEST_RECORD": record})
        self.assertNotEqual(p.wait(30), 0)
        p.err.wait_for(r"^error while building Havenor: .*pubkey")
        self.assertEqual(harness.pids_in_group(p.pgid), [], "nothing the program started runs on")
        self.assertFalse(os.path.exists(record), "no backend was started")
        self.assertNotIn("quorix-api up", p.out.text())

if __name__ == "__main__":
    harness.main()
