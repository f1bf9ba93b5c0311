"""The stand-in backend as other tests rely on it: its answers, its database, its signals and its knobs."""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BUILD = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "default")
STAND_IN = os.path.join(BUILD, "tools", "quorix-api", "quorix-api")
# Straight to the local server, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


class StandIn:
    """Starts the stand-in on an ephemeral port with a private HOME and waits for its start record."""

    def __init__(self, test, binary=STAND_IN, **knobs):
        self.dir = tempfile.mkdtemp(prefix="havenor-standin-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.record_path = os.path.join(self.dir, "record.json")
        env = dict(os.environ, HOME=self.dir, QUORIX_HOST="127.0.0.1", QUORIX_PORT="0",
                   QUORIX_TEST_RECORD=self.record_path)
        env.update({k: str(v) for k, v in knobs.items()})
        self.proc = subprocess.Popen([binary, "--flag"], env=env, stdout=subprocess.DEVNULL)
        test.addCleanup(self.kill)
        if not wait_for(lambda: os.path.exists(self.record_path) or self.proc.poll() is not None):
            raise AssertionError("the stand-in wrote no record")
        wait_for(lambda: os.path.exists(self.record_path))
        with open(self.record_path) as f:
            self.record = json.load(f)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def get(self, path):
        url = "http://127.0.0.1:%d%s" % (self.record["port"], path)
        try:
            with OPENER.open(url, timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    @property
    def data_dir(self):
        return os.path.join(self.dir, "Library", "Application Support", "Havenor", "data")


class StandInBackendTest(unittest.TestCase):
    def test_answers_health_queue_and_page(self):
        s = StandIn(self)
        status, body = s.get("/api/v1/health")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["status"], "ok")
        self.assertEqual(s.get("/api/v1/health/queue"), (200, '{"idle":true}'))
        status, page = s.get("/?havenor-desktop=1")
        self.assertEqual(status, 200)
        self.assertIn("data-havenor-drag-region", page)
        self.assertIn("height:38px", page)
        self.assertIn("Havenor household", page)
        status, plain = s.get("/")
        self.assertNotIn("data-havenor-drag-region", plain)
        self.assertIn("Havenor household", plain)
        self.assertEqual(s.get("/nothing")[0], 404)

    def test_record_holds_environment_argv_and_pid(self):
        s = StandIn(self, QUORIX_LLM_BACKEND="llama_cpp")
        self.assertEqual(s.record["pid"], s.proc.pid)
        self.assertEqual(s.record["argv"], [STAND_IN, "--flag"])
        self.assertEqual(s.record["env"]["QUORIX_LLM_BACKEND"], "llama_cpp")
        self.assertGreater(s.record["port"], 0)

    def test_keeps_a_wal_database_and_ends_cleanly_on_sigterm(self):
        s = StandIn(self)
        for name in ("quorix.db", "quorix.db-wal", "quorix.db-shm"):
            self.assertTrue(os.path.exists(os.path.join(s.data_dir, name)), name)
        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.proc.wait(timeout=30), 0)
        db = sqlite3.connect(os.path.join(s.data_dir, "quorix.db"))
        self.addCleanup(db.close)
        self.assertEqual(db.execute("PRAGMA journal_mode").fetchone()[0], "wal")
        self.assertEqual(db.execute("SELECT COUNT(*) FROM starts").fetchone()[0], 1)

    def test_health_knobs(self):
        self.assertEqual(StandIn(self, QUORIX_TEST_HEALTH_STATUS=500).get("/api/v1/health")[0], 500)
        self.assertEqual(StandIn(self, QUORIX_TEST_NEVER_HEALTHY=1).get("/api/v1/health")[0], 503)
        delayed = StandIn(self, QUORIX_TEST_HEALTH_DELAY_MS=300)
        self.assertTrue(wait_for(lambda: delayed.get("/api/v1/health")[0] == 200))
        self.assertEqual(StandIn(self, QUORIX_TEST_QUEUE_BUSY=1).get("/api/v1/health/queue")[1], '{"idle":false}')

    def test_exit_code_knob_ends_at_once_after_the_record(self):
        s = StandIn(self, QUORIX_TEST_EXIT_CODE=7)
        self.assertEqual(s.proc.wait(timeout=30), 7)
        self.assertEqual(s.record["pid"], s.proc.pid)

    def test_ignoring_sigterm_needs_sigkill(self):
        s = StandIn(self, QUORIX_TEST_IGNORE_SIGTERM=1)
        with open("/proc/%d/status" % s.proc.pid) as f:
            ignored = int(next(l for l in f if l.startswith("SigIgn:")).split()[1], 16)
        self.assertTrue(ignored & (1 << (signal.SIGTERM - 1)))
        s.proc.send_signal(signal.SIGTERM)
        # Still answering after the signal: the request is handled only if the process lives on.
        self.assertEqual(s.get("/api/v1/health")[0], 200)
        self.assertIsNone(s.proc.poll())
        s.proc.kill()
        self.assertEqual(s.proc.wait(timeout=30), -signal.SIGKILL)

    def test_knob_file_beside_the_executable_wins_over_the_environment(self):
        folder = tempfile.mkdtemp(prefix="havenor-standin-bin-")
        self.addCleanup(shutil.rmtree, folder, True)
        binary = os.path.join(folder, "quorix-api")
        shutil.copy2(STAND_IN, binary + ".tmp")
        os.rename(binary + ".tmp", binary)
        with open(os.path.join(folder, "quorix-api.knobs"), "w") as f:
            f.write("# this bundle's backend is busy\nQUORIX_TEST_QUEUE_BUSY=1\nQUORIX_TEST_HEALTH_STATUS=502\n")
        s = StandIn(self, binary=binary, QUORIX_TEST_QUEUE_BUSY=0, QUORIX_TEST_HEALTH_STATUS=200)
        self.assertEqual(s.get("/api/v1/health/queue")[1], '{"idle":false}')
        self.assertEqual(s.get("/api/v1/health")[0], 502)


if __name__ == "__main__":
    unittest.main()
