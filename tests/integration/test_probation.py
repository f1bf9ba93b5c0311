"""Probation after an update, start by start, against the real program: the launch count, the health gate, the
automatic revert to the cached previous bundle, and its failures."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

UPDATES = "Havenor updates"
PASSED = "[havenor][updates] post-update health gate passed \u2014 update marked good"
EXPIRED = "[havenor][updates] health gate window expired \u2014 attempt stands; next launch may trigger auto-revert"
REVERTED = ("Havenor 0.3.0 failed to start after updating, so it was returned to version 0.2.9. Your data is "
            "untouched. Check for Updates will offer the new version again \u2014 tell us if this repeats.")
FAILED = ("Havenor 0.3.0 did not start correctly after updating and no previous version is cached to return to. "
          "Reinstall from the last DMG, or use Check for Updates once the app is stable.")
# The stand-in answers its health address with this status instead of 200: a backend that never becomes healthy.
UNHEALTHY = {"QUORIX_TEST_NEVER_HEALTHY": "1"}


def record_text(target, source, attempts, reverted):
    return json.dumps({"target": target, "from": source, "attempts": attempts, "reverted": reverted},
                      indent=2, ensure_ascii=False)


def bundle_version(app):
    with open(os.path.join(app, "Contents", "Resources", "havenor-test-version")) as f:
        return f.read().strip()


def tree(path):
    """Every file below path with its bytes: two bundles are equal when their trees are."""
    out = {}
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = f.read()
    return out


def backend_pid(p):
    """The pid of the backend that the first process of `p` launched."""
    line = p.out.wait_for(r"^\[havenor\] quorix-api up \(pid \d+\)$", 30)
    return int(line.split("(pid ")[1].rstrip(")"))


def send_quit(p):
    """Chooses "Quit Havenor" once; the reply may be lost when the process ends before it is written."""
    try:
        harness.Program.control(p, "tray", timeout=20, id="quit")
    except (OSError, ValueError):
        pass


def program_pids(p):
    """The desktop program's processes in the session of `p`, relaunched ones included."""
    pids = []
    for pid in harness.pids_in_group(p.pgid):
        try:
            if os.readlink("/proc/%d/exe" % pid).endswith("/MacOS/havenor-desktop"):
                pids.append(pid)
        except OSError:
            continue
    return pids


class HealthCounter:
    """A backend on a port of its own that answers every health request with 503 and notes when each one had arrived,
    before its answer went out."""

    def __init__(self, test):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        test.addCleanup(self._listener.close)
        self.port = self._listener.getsockname()[1]
        self._request = ("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                         % self.port).encode()
        self._times = []
        self._lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    def times(self):
        with self._lock:
            return list(self._times)

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    if harness.read_head(conn) == self._request:
                        with self._lock:
                            self._times.append(time.monotonic())
                        conn.sendall(b"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass


class ProbationTest(harness.HavenorTest):
    def setUp(self):
        super().setUp()
        self.record_path = self.app_support("updates", "pending_update.json")

    def write_record(self, attempts, reverted=False, target="0.3.0", source="0.2.9"):
        harness.write_text(self.record_path, record_text(target, source, attempts, reverted))

    def read_record(self):
        try:
            with open(self.record_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def new_version(self, knobs=None):
        return self.bundle(version="0.3.0", knobs=knobs)

    def cache_previous(self):
        """A 0.2.9 bundle at previous_bundle, as the install's bundle cache leaves it."""
        staging = os.path.join(self.tmp, "old")
        old = harness.make_bundle(staging, version="0.2.9")
        previous = self.app_support("updates", "previous", "Havenor.app")
        os.makedirs(os.path.dirname(previous), exist_ok=True)
        shutil.move(old, previous)
        return previous

    def control_again(self, p, op, timeout=60, **fields):
        """Talks to whichever process holds the control socket now, across a relaunch."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with_deadline = max(1, deadline - time.monotonic())
                reply = harness.Program.control(p, op, timeout=with_deadline, **fields)
                if reply is not None:
                    return reply
                failure = AssertionError("no reply to %r" % op)
            except (OSError, ValueError) as e:
                failure = e
            if time.monotonic() > deadline:
                raise failure
            time.sleep(0.1)

    def quit(self, p):
        send_quit(p)
        self.assertEqual(p.wait(60), 0)

    def _has_notice(self, p):
        # No reply yet (the relaunched process is still starting) is "not yet": the caller's wait decides when to stop.
        try:
            state = self.control_again(p, "state", timeout=5)
        except (OSError, ValueError, AssertionError):
            return False
        return bool(state) and any(d["message"] == REVERTED for d in state["dialogs"])


class Lifecycle(ProbationTest):
    def test_first_launch_counts_and_a_healthy_backend_passes_the_gate(self):
        self.write_record(0)
        p = self.start(self.new_version())
        p.out.wait_for("^" + re.escape(PASSED) + "$", 60)
        self.wait_for(lambda: self.read_record() is None, 30, "the record's removal")
        p.wait_for_tray()
        self.assertEqual(p.state()["dialogs"], [])
        self.quit(p)

    def test_counts_to_two_then_reverts_at_three_and_tells_the_user(self):
        app = self.new_version(knobs=UNHEALTHY)
        new_tree = tree(app)
        previous = self.cache_previous()
        previous_tree = tree(previous)
        self.write_record(1)

        p = self.start(app)
        p.wait_for_tray()
        self.wait_for(lambda: self.read_record() == record_text("0.3.0", "0.2.9", 2, False), 30, "count 2")
        self.quit(p)
        self.assertEqual(tree(app), new_tree)

        p = self.start(app)
        p.err.wait_for("^\\[havenor\\]\\[updates\\] 0\\.3\\.0 never reached healthy after 2 launches \u2014 reverting$")
        first_backend = backend_pid(p)
        # The reverting process ends with 0 and the previous version comes up at the same path.
        self.assertEqual(p.proc.wait(60), 0)
        self.assertFalse(harness.alive(first_backend), "the backend was stopped before the bundle was replaced")
        state = self.wait_for(lambda: self._reverted_state(p), 60, "the revert notice")
        notice = [d for d in state["dialogs"] if d["title"] == UPDATES][0]
        self.assertEqual((notice["kind"], notice["message"]), ("warning", REVERTED))
        self.assertIsNone(self.read_record())
        self.assertEqual(bundle_version(app), "0.2.9")
        self.assertEqual(tree(app), previous_tree)
        self.assertFalse(os.path.exists(app + ".reverting"))
        self.assertTrue(os.path.isdir(previous), "the cache stays for a later revert")
        self.assertEqual(len([l for l in p.err.lines if "never reached healthy" in l]), 1, "one revert only")

    def _reverted_state(self, p):
        try:
            state = self.control_again(p, "state", timeout=5)
        except (OSError, ValueError, AssertionError):  # no reply yet, as above
            return None
        if state.get("tray") is None or not [d for d in state["dialogs"] if d["title"] == UPDATES]:
            return None
        return state

    def test_a_reverted_record_is_reported_once_whatever_its_count(self):
        for attempts in (0, 2, 4294967295):
            with self.subTest(attempts=attempts):
                self.write_record(attempts, reverted=True)
                p = self.start(self.bundle(version="0.2.9"))
                p.wait_for_tray()
                dialogs = p.state()["dialogs"]
                self.assertEqual([(d["title"], d["kind"], d["message"]) for d in dialogs],
                                 [(UPDATES, "warning", REVERTED)])
                self.assertIsNone(self.read_record())
                self.quit(p)
                self.assertNotIn(PASSED, p.out.text())

    def test_an_unusable_record_is_left_alone(self):
        text = '{"target": "0.3.0", "from": "0.2.9", "attempts": -1, "reverted": false}'
        harness.write_text(self.record_path, text)
        p = self.start(self.new_version())
        p.wait_for_tray()
        self.assertEqual(p.state()["dialogs"], [])
        self.assertEqual(self.read_record(), text)
        self.quit(p)

    def test_a_gate_that_never_passes_expires_after_exactly_180_probes(self):
        self.write_record(0)
        backend = HealthCounter(self)
        pause = 0.02
        # The readiness watch gives up after its first probe, so every later request is the gate's.
        p = self.start(self.bundle(version="0.3.0", backend=False), port=backend.port,
                       env={"HAVENOR_TEST_TIMINGS": "readiness_limit_ms=0 gate_pause_ms=%d" % (pause * 1000)})
        p.out.wait_for(r"^\[havenor\]\[perf\] api_ready=TIMEOUT after_ms=\d+$")
        p.err.wait_for("^" + re.escape(EXPIRED) + "$", 120)
        expired = time.monotonic()
        self.assertEqual(len(backend.times()), 1 + 180, "one readiness probe and 180 gate probes")
        self.assertGreaterEqual(expired - backend.times()[-1], pause, "the last probe is followed by its pause too")
        time.sleep(20 * pause)
        self.assertEqual(len(backend.times()), 1 + 180, "nothing probes after the window")
        self.assertEqual(self.read_record(), record_text("0.3.0", "0.2.9", 1, False))
        self.assertNotIn(PASSED, p.out.text())
        self.quit(p)


class RevertFailures(ProbationTest):
    def assert_failed_revert(self, p, backend_running=True):
        p.wait_for_tray()
        dialogs = p.state()["dialogs"]
        self.assertEqual([(d["title"], d["kind"], d["message"]) for d in dialogs], [(UPDATES, "error", FAILED)])
        self.assertIsNone(self.read_record())
        self.assertEqual(harness.alive(backend_pid(p)), backend_running)

    def test_without_a_cached_bundle(self):
        self.write_record(2)
        app = self.new_version()
        before = tree(app)
        p = self.start(app)
        p.err.wait_for("never reached healthy after 2 launches")
        self.assert_failed_revert(p)
        self.assertEqual(tree(app), before)
        self.quit(p)

    def test_not_running_from_a_bundle(self):
        self.cache_previous()
        self.write_record(2)
        app = self.new_version()
        plain = os.path.join(os.path.dirname(app), "Havenor")
        os.rename(app, plain)
        p = self.start(plain)
        self.assert_failed_revert(p)
        self.assertTrue(os.path.isdir(plain))
        self.quit(p)

    def test_failing_ditto_leaves_the_running_bundle(self):
        self.cache_previous()
        self.write_record(5)
        app = self.new_version()
        before = tree(app)
        bad = os.path.join(self.tmp, "bad-ditto")
        # Leaves a partial copy behind and fails, as a copy that runs out of space would.
        harness.write_text(os.path.join(bad, "ditto"), '#!/bin/sh\nmkdir -p "$2/Contents"\necho partial > "$2/Contents/x"\n'
                                                       'exit 3\n', 0o755)
        p = self.start(app, env={"PATH": bad + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        p.err.wait_for("never reached healthy after 5 launches")
        self.assert_failed_revert(p, backend_running=False)
        self.assertEqual(tree(app), before)
        self.assertFalse(os.path.exists(app + ".reverting"))
        self.quit(p)

    def test_a_swap_the_file_system_refuses_leaves_the_running_bundle(self):
        self.cache_previous()
        self.write_record(2)
        app = self.new_version()
        before = tree(app)
        # An immutable folder cannot be renamed: the swap fails after the copy was made beside it.
        if os.geteuid() != 0:
            self.skipTest("needs root: only root may set the immutable flag")
        if subprocess.run(["chattr", "+i", app], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        try:
            p = self.start(app)
            self.assert_failed_revert(p, backend_running=False)
            self.assertEqual(tree(app), before)
            self.assertFalse(os.path.exists(app + ".reverting"), "the staging copy is removed")
            self.quit(p)
        finally:
            subprocess.run(["chattr", "-i", app], capture_output=True)  # so that the folder can be removed

    def test_without_home_nothing_happens(self):
        p = self.start(self.new_version(), env={"HOME": None})
        p.wait_for_tray()
        self.assertEqual(p.state()["dialogs"], [])
        self.quit(p)


class ReadOnlyTrees(ProbationTest):
    def test_read_only_folders_and_a_leftover_staging_copy_never_block_a_revert(self):
        def read_only_folder(root, name):
            folder = os.path.join(root, "Contents", "Resources", name)
            harness.write_text(os.path.join(folder, "index.html"), name, 0o444)
            os.chmod(folder, 0o555)

        previous = self.cache_previous()
        read_only_folder(previous, "web")
        previous_tree = tree(previous)
        app = self.new_version()
        read_only_folder(app, "web")
        # A revert that crashed left its staging copy, read-only folder and all, with a file the cache does not hold.
        stale = harness.make_bundle(os.path.join(self.tmp, "stale"), version="0.1.0")
        read_only_folder(stale, "stale")
        os.rename(stale, app + ".reverting")
        self.write_record(2)
        p = self.start(app)
        p.err.wait_for("never reached healthy after 2 launches")
        self.assertEqual(p.proc.wait(60), 0, p.err.text())
        self.wait_for(lambda: self._has_notice(p), 60, "the revert notice")
        self.assertEqual(tree(app), previous_tree, "exactly the cached bundle, nothing of the leftover")
        self.assertEqual(sorted(os.listdir(os.path.dirname(app))), ["Havenor.app"])


class Interrupted(ProbationTest):
    def test_a_revert_killed_mid_copy_leaves_a_complete_bundle_and_the_next_start_finishes_it(self):
        previous = self.cache_previous()
        previous_tree = tree(previous)
        self.write_record(2)
        app = self.new_version()
        before = tree(app)
        p = self.start(app, env={"PATH": harness.stalling_copy_tool(os.path.join(self.tmp, "stall-ditto"))})
        self.wait_for(lambda: os.path.exists(app + ".reverting.copying"), 60, "the copy to begin")
        os.killpg(p.pgid, signal.SIGKILL)
        p.proc.wait(30)
        self.assertEqual(tree(app), before, "the running bundle is whole and untouched")

        p = self.start(app)
        p.err.wait_for("never reached healthy after 3 launches")
        self.assertEqual(p.proc.wait(60), 0)
        self.wait_for(lambda: self._has_notice(p), 60, "the revert notice")
        self.assertEqual(tree(app), previous_tree)
        self.assertFalse(os.path.exists(app + ".reverting"))

    def killed_at(self, step):
        """A revert stopped dead at `step` leaves a whole bundle, old or previous; the next start settles it."""
        previous = self.cache_previous()
        previous_tree = tree(previous)
        self.write_record(2)
        app = self.new_version()
        before = tree(app)
        p = self.start(app, env={"HAVENOR_TEST_KILL_AT": step})
        self.assertEqual(p.proc.wait(60), -signal.SIGKILL, p.err.text())
        p.kill_all()  # a backend the killed process may have left behind
        self.assertIn(tree(app), (before, previous_tree), "a complete bundle stands at the install path")

        p = self.start(app)
        self.wait_for(lambda: self._has_notice(p), 120, "the revert notice")
        self.assertEqual(tree(app), previous_tree)
        self.assertFalse(os.path.exists(app + ".reverting"))
        self.assertIsNone(self.read_record())

    def test_killed_after_the_backend_stopped(self):
        self.killed_at("revert.children_stopped")

    def test_killed_with_the_copy_staged(self):
        self.killed_at("revert.staged")

    def test_killed_right_after_the_swap(self):
        self.killed_at("revert.swapped")

    def test_killed_after_the_record_was_marked(self):
        self.killed_at("revert.record_written")


if __name__ == "__main__":
    harness.main()
