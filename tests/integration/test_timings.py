"""The test configuration of the supervisor's waits: a test build may shorten them, never lengthen them, and cannot
change the number of gate probes. The product build reads none of it (see the product profile's tests)."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


class TestTimings(harness.HavenorTest):
    def test_a_setting_the_test_build_cannot_use_stops_it_before_anything_starts(self):
        record = os.path.join(self.tmp, "backend.json")
        for setting in ("stop_grace_ms=8001", "stop_poll_ms=101", "readiness_interval_ms=251",
                        "readiness_limit_ms=1800001", "gate_pause_ms=1001", "gate_probes=1", "stop_grace=1",
                        "stop_grace_ms", "stop_grace_ms=", "stop_grace_ms=-1", "stop_grace_ms=1s", "stop_grace_ms=+1"):
            with self.subTest(setting):
                p = self.start(env={"HAVENOR_TEST_TIMINGS": "gate_pause_ms=5 " + setting, "QUORIX_TEST_RECORD": record})
                self.assertEqual(p.wait(30), 2)
                self.assertEqual(p.err.lines, ["HAVENOR_TEST_TIMINGS: cannot use " + setting])
                self.assertEqual(p.out.lines, [])
                self.assertFalse(os.path.exists(record), "no backend was started")

    def test_the_product_numbers_themselves_are_accepted(self):
        p = self.start(env={"HAVENOR_TEST_TIMINGS": "readiness_interval_ms=250 readiness_limit_ms=1800000 "
                                                     "stop_poll_ms=100 stop_grace_ms=8000 gate_pause_ms=1000"})
        p.wait_for_tray()
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(30), 0)


if __name__ == "__main__":
    harness.main()
