"""Termination signals and the orderly stop of the backend with the real program and the stand-in backend."""

import os
import signal
import time

import harness


def backend_pid(test, record):
    data = test.wait_for(lambda: harness.read_json(record), what="the backend's record")
    return data["pid"]


class TerminationSignals(harness.HavenorTest):
    def test_each_signal_stops_the_backend_then_ends_with_code_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                record = os.path.join(self.tmp, "backend-%d.json" % sig)
                p = self.start(env={"QUORIX_TEST_RECORD": record})
                p.wait_for_tray()
                pid = backend_pid(self, record)
                p.signal(sig)
                self.assertEqual(p.wait(30), 0)
                self.assertIn("[havenor] quorix-api exited cleanly", p.out.lines)
                self.assertFalse(harness.alive(pid))

    def test_a_storm_of_signals_stops_a_stubborn_backend_once(self):
        record = os.path.join(self.tmp, "backend.json")
        grace = 1.0
        p = self.start(self.bundle(knobs={"QUORIX_TEST_IGNORE_SIGTERM": "1"}),
                       env={"QUORIX_TEST_RECORD": record, "HAVENOR_TEST_TIMINGS": "stop_grace_ms=%d" % (grace * 1000)})
        p.wait_for_tray()
        pid = backend_pid(self, record)
        begun = time.monotonic()
        for _ in range(1000):
            p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(60), 0)
        self.assertGreaterEqual(time.monotonic() - begun, grace, "the backend had its grace period")
        self.assertEqual(p.out.lines.count("[havenor] quorix-api killed"), 1, p.out.text())
        self.assertNotIn("[havenor] quorix-api exited cleanly", p.out.lines)
        self.assertFalse(harness.alive(pid))

    def test_without_a_backend_the_exit_stops_nothing(self):
        p = self.start(self.bundle(backend=False))
        p.wait_for_tray()
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(30), 0)
        self.assertNotIn("exited cleanly", p.out.text())


if __name__ == "__main__":
    harness.main()
