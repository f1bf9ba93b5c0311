"""The guarded install end to end: a release published with the release tool to a local HTTPS feed, the real
program with the stand-in backend, the busy question, download and signature failures, the safety copies and the
record, the installer, and the restart into the new version."""

import base64
import io
import os
import shutil
import signal
import sqlite3
import sys
import tarfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from update_feed import FeedServer, Route, SigningKey, make_certificates, publish  # noqa: E402
from harness import alive  # noqa: E402
from test_probation import backend_pid, bundle_version, program_pids, record_text, send_quit, tree  # noqa: E402

UPDATES = "Havenor updates"
AVAILABLE = "Update available"
BUSY = "Automations in progress"
BUSY_MESSAGE = ("Havenor is running scheduled automations right now. Installing will interrupt them (they'll report as "
                "failed and can be re-run). Install anyway?")
FEED = "/havenor/beta/latest.json"


def with_read_only_folder(tree_root, name="web"):
    """Gives the tree a read-only folder with a file in it, as packaging often leaves folders (0555)."""
    folder = os.path.join(tree_root, "Contents", "Resources", name)
    harness.write_text(os.path.join(folder, "index.html"), "<p>%s</p>" % name, 0o444)
    os.chmod(folder, 0o555)
    return tree_root


def process_state(pid):
    """The state letter of a process (R, S, T, ...), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def entries_beside(app):
    return sorted(os.listdir(os.path.dirname(app)))


class InstallTest(harness.HavenorTest):
    def setUp(self):
        super().setUp()
        self.certs = make_certificates(os.path.join(self.tmp, "certs"))
        self.feed = FeedServer(self.certs["cert"], self.certs["key"])
        self.addCleanup(self.feed.close)
        self.key = SigningKey(os.path.join(self.tmp, "keys"))
        self.releases = os.path.join(self.tmp, "releases")

    def env(self, **extra):
        env = {"HAVENOR_TEST_FEED_ENDPOINTS": self.feed.url(FEED), "HAVENOR_TEST_PUBKEY": self.key.pubkey_base64(),
               "HAVENOR_TEST_CA_FILE": self.certs["ca"]}
        env.update(extra)
        return env

    def release(self, version="0.3.0", knobs=None, legacy=False, key=None, read_only=False, read_only_top=False):
        """Builds a bundle of `version`, publishes it with the release tool and serves it; returns its package path
        on the feed, the package file and the bundle's tree. `read_only` gives the bundle a read-only folder,
        `read_only_top` makes its top folder read-only too."""
        folder = os.path.join(self.releases, version + ("-legacy" if legacy else ""))
        app = harness.make_bundle(folder, version=version, knobs=knobs)
        if read_only:
            with_read_only_folder(app)
        if read_only_top:
            os.chmod(app, 0o555)
        package, manifest = publish(app, version, os.path.join(folder, "out"), key or self.key, legacy=legacy,
                                    url_prefix=self.feed.url("/packages/"))
        with open(package, "rb") as f:
            self.feed.set("/packages/" + os.path.basename(package), Route(200, f.read(), "application/gzip"))
        self.feed.set_json(FEED, manifest)
        return "/packages/" + os.path.basename(package), package, manifest, tree(app)

    def start_ready(self, app=None, **kwargs):
        p = self.start(app, env=self.env(**kwargs.pop("env", {})), **kwargs)
        p.wait_for_tray()
        return p

    def confirm_install(self, p):
        before = len(p.state()["dialogs"])
        p.tray("check_updates")
        state = p.wait_until(lambda s: len(s["dialogs"]) > before, 60, "the offer")
        offer = state["dialogs"][before]
        self.assertEqual(offer["title"], AVAILABLE, offer)
        self.assertTrue(p.answer(offer["id"], "ok")["ok"])
        return before + 1

    def next_dialog(self, p, after):
        state = p.wait_until(lambda s: len(s["dialogs"]) > after, 60, "a dialog")
        return state["dialogs"][after]

    def _quit_current(self, p):
        """Quits the process that the restart started, once its control channel answers."""
        self._state_when(p, lambda state: state.get("tray") is not None)
        send_quit(p)
        self.wait_for(lambda: not program_pids(p), 60, "the restarted program to end")

    def _state_when(self, p, predicate):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                state = harness.Program.control(p, "state", timeout=5)
                if predicate(state):
                    return state
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise AssertionError("the restarted program did not get there")

    def assert_nothing_changed(self, p, app, app_tree, backend):
        self.assertTrue(alive(backend), "the backend keeps running")
        self.assertEqual(tree(app), app_tree)
        self.assertFalse(os.path.exists(self.app_support("updates")), "nothing is written")


class Installs(InstallTest):
    def test_install_stops_copies_records_replaces_and_restarts(self):
        path, _, _, new_tree = self.release("0.3.0")
        app = self.bundle()
        old_tree = tree(app)
        p = self.start_ready(app, args=("--one", "two words"))
        p.out.wait_for(r"^\[havenor\]\[perf\] api_ready_ms=", 60)
        backend = backend_pid(p)
        data = self.app_support("data")
        self.wait_for(lambda: os.path.exists(os.path.join(data, "quorix.db")), 30, "the backend's database")
        self.confirm_install(p)

        # The old process ends with 0 after the backend was stopped through kill; the new version comes up.
        self.assertEqual(p.proc.wait(120), 0)
        self.assertFalse(alive(backend))
        p.out.wait_for(r"^\[havenor\] quorix-api exited cleanly$", 30)
        self.assertEqual(tree(app), new_tree)
        self.assertEqual(bundle_version(app), "0.3.0")
        self.assertEqual(tree(self.app_support("updates", "previous", "Havenor.app")), old_tree)
        snapshot = self.app_support("updates", "db-snapshots", "0.3.0")
        self.assertTrue(os.path.isfile(os.path.join(snapshot, "quorix.db")))
        with sqlite3.connect("file:%s?mode=ro" % os.path.join(snapshot, "quorix.db"), uri=True) as db:
            self.assertEqual(db.execute("pragma integrity_check").fetchone()[0], "ok")
        # The new process counted its first launch of the record written with attempts 0, and its gate passes.
        p.out.wait_for("post-update health gate passed", 120)
        self.wait_for(lambda: not os.path.exists(self.app_support("updates", "pending_update.json")), 30,
                      "the record's removal")
        new_pid = self.wait_for(lambda: self._program_pid(p), 30, "the new process")
        with open("/proc/%d/cmdline" % new_pid, "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(argv[1:], [b"--one", b"two words"])
        self.assertEqual(os.path.realpath("/proc/%d/exe" % new_pid), os.path.realpath(harness.bundle_executable(app)))
        self.assertFalse(os.path.exists(app + ".installing"))

    def _program_pid(self, p):
        pids = [pid for pid in program_pids(p) if pid != p.proc.pid]
        return pids[0] if pids else None

    def test_a_package_that_cannot_be_unpacked_stops_nothing(self):
        _, package, manifest, _ = self.release("0.3.0")
        # A package that holds no bundle: signed correctly, refused by the installer before the backend is stopped.
        empty = os.path.join(self.tmp, "empty.tar.gz")
        with tarfile.open(empty, "w:gz") as t:
            info = tarfile.TarInfo("README")
            info.size = 2
            t.addfile(info, io.BytesIO(b"hi"))
        self._serve_signed(empty, manifest)
        app = self.bundle()
        before = tree(app)
        p = self.start_ready(app)
        backend = backend_pid(p)
        after = self.confirm_install(p)
        notice = self.next_dialog(p, after)
        self.assertEqual((notice["title"], notice["kind"], notice["message"]),
                         (UPDATES, "error", "Update install failed: The update package must hold exactly one "
                                            "application bundle. Please quit and reopen Havenor."))
        self.assert_nothing_changed(p, app, before, backend)
        self.assertEqual(entries_beside(app), ["Havenor.app"])
        self.assertIsNone(p.proc.poll())

    def test_a_failing_installer_leaves_the_record_and_the_bundle(self):
        if os.geteuid() == 0:
            self.skipTest("the superuser may move folders out of a read-only folder; run as an ordinary user")
        self.release("0.3.0")
        app = self.bundle()
        before = tree(app)
        p = self.start_ready(app, env={"HAVENOR_TEST_PAUSE_AT": "install.record_written"})
        backend = backend_pid(p)
        after = self.confirm_install(p)
        # Just before the swap the staging folder becomes one the user cannot write: the staged bundle cannot be
        # moved out of it, and the swap fails.
        self.wait_for(lambda: process_state(p.proc.pid) == "T", 120, "the pause before the swap")
        os.chmod(app + ".installing", 0o555)
        os.kill(p.proc.pid, signal.SIGCONT)
        notice = self.next_dialog(p, after)
        self.assertEqual((notice["title"], notice["kind"], notice["message"]),
                         (UPDATES, "error",
                          "Update install failed: Failed to move the new app into place. Please quit and reopen Havenor."))
        with open(self.app_support("updates", "pending_update.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), record_text("0.3.0", "0.2.9", 0, False))
        self.assertEqual(tree(app), before)
        self.assertEqual(entries_beside(app), ["Havenor.app"])
        self.assertFalse(alive(backend), "the backend stays stopped")
        # Windows and tray went before the swap; dismissing the notice ends the program, to be reopened.
        state = p.state()
        self.assertEqual((state["windows"], state["tray"]), ({}, None))
        self.assertIsNone(p.proc.poll())
        try:
            p.answer(notice["id"], "ok")  # the reply may be lost when the program ends before it is written
        except (OSError, ValueError):
            pass
        self.assertEqual(p.proc.wait(60), 0, p.err.text())
        self.assertEqual(program_pids(p), [], "nothing is started again")
        with open(self.app_support("updates", "pending_update.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), record_text("0.3.0", "0.2.9", 0, False))

    def _serve_signed(self, package, manifest):
        sig = self.key.sign(package)
        name = "/packages/" + os.path.basename(package)
        with open(package, "rb") as f:
            self.feed.set(name, Route(200, f.read(), "application/gzip"))
        entry = dict(manifest["platforms"]["darwin-aarch64-app"])
        entry.update(url=self.feed.url(name), signature=sig)
        self.feed.set_json(FEED, dict(manifest, platforms={"darwin-aarch64-app": entry}))

    def test_a_package_that_escapes_its_folder_is_refused(self):
        _, _, manifest, _ = self.release("0.3.0")
        evil = os.path.join(self.tmp, "evil.tar.gz")
        with tarfile.open(evil, "w:gz") as t:
            for name in ("Havenor.app/Contents/Info.plist", "Havenor.app/../../escaped"):
                info = tarfile.TarInfo(name)
                info.size = 1
                t.addfile(info, io.BytesIO(b"x"))
        self._serve_signed(evil, manifest)
        app = self.bundle()
        before = tree(app)
        p = self.start_ready(app)
        after = self.confirm_install(p)
        notice = self.next_dialog(p, after)
        self.assertTrue(notice["message"].startswith("Update install failed: "), notice["message"])
        self.assertEqual(tree(app), before)
        parent = os.path.dirname(os.path.dirname(app))
        self.assertFalse(os.path.exists(os.path.join(parent, "escaped")))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(parent), "escaped")))

    def test_without_home_no_copies_and_no_record_but_the_install_happens(self):
        _, _, _, new_tree = self.release("0.3.0")
        app = self.bundle()
        p = self.start_ready(app, env={"HOME": None})
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), 0)
        self.assertEqual(tree(app), new_tree)
        self.assertFalse(os.path.exists(os.path.join(self.home, "Library", "Application Support")))

    def test_a_legacy_signature_is_accepted(self):
        _, _, _, new_tree = self.release("0.3.0", legacy=True)
        app = self.bundle()
        p = self.start_ready(app)
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), 0)
        self.assertEqual(tree(app), new_tree)


class ReadOnlyTrees(InstallTest):
    """Releases and copies often hold read-only folders, and a crash leaves scratch trees beside the bundle; as an
    ordinary user neither may wedge an install."""

    def test_read_only_folders_and_leftovers_never_block_an_install(self):
        _, _, _, new_tree = self.release("0.3.0", read_only=True)
        app = with_read_only_folder(self.bundle())
        old_tree = tree(app)
        # What crashed attempts leave: the install's staging folder and the swap's aside copy beside the bundle,
        # an older cache and a copy cut short beside previous_bundle, each with a read-only folder.
        previous = self.app_support("updates", "previous", "Havenor.app")
        for leftover in (app + ".installing/Havenor.app", app + ".old", previous, previous + ".partial"):
            with_read_only_folder(harness.make_bundle(os.path.join(self.tmp, "leftover"), version="0.1.0"), "stale")
            os.renames(os.path.join(self.tmp, "leftover", "Applications", "Havenor.app"), leftover)
        p = self.start_ready(app)
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), 0, p.err.text())
        self.assertNotIn("Failed to unpack", p.err.text())
        self.assertEqual(tree(app), new_tree)
        self.assertEqual(entries_beside(app), ["Havenor.app"])
        self.assertEqual(tree(previous), old_tree, "the cache is a whole copy of the bundle that ran, nothing older")
        self.assertEqual(os.listdir(os.path.dirname(previous)), ["Havenor.app"])
        p.out.wait_for("post-update health gate passed", 120)
        self._quit_current(p)

        # The installed bundle now holds a read-only folder of its own: the next install replaces it as well.
        _, _, _, newer_tree = self.release("0.4.0", read_only=True)
        q = self.start_ready(app)
        self.assertEqual(bundle_version(app), "0.3.0")
        self.confirm_install(q)
        self.assertEqual(q.proc.wait(120), 0, q.err.text())
        self.assertEqual(tree(app), newer_tree)
        self.assertEqual(entries_beside(app), ["Havenor.app"])
        self.assertEqual(tree(previous), new_tree)


    def test_a_release_whose_top_folder_is_read_only_installs_and_keeps_its_modes(self):
        """Moving the staged bundle into the bundle's folder needs write on its read-only top folder; the installed
        bundle still has the modes the package gave it, and the next install replaces it as well."""
        app = self.bundle()
        for version in ("0.3.0", "0.4.0"):
            _, _, _, new_tree = self.release(version, read_only=True, read_only_top=True)
            p = self.start_ready(app)
            self.confirm_install(p)
            self.assertEqual(p.proc.wait(120), 0, p.err.text())
            self.assertNotIn("Update install failed", p.err.text())
            self.assertEqual(tree(app), new_tree)
            self.assertEqual(bundle_version(app), version)
            for path in (app, os.path.join(app, "Contents", "Resources", "web")):
                self.assertEqual(os.stat(path).st_mode & 0o7777, 0o555, path)
            self.assertEqual(entries_beside(app), ["Havenor.app"])
            p.out.wait_for("post-update health gate passed", 120)
            self._quit_current(p)


class DownloadFailures(InstallTest):
    def test_each_failure_is_reported_and_changes_nothing(self):
        path, package, manifest, _ = self.release("0.3.0")
        app = self.bundle()
        app_tree = tree(app)
        p = self.start_ready(app)
        backend = backend_pid(p)
        entry = manifest["platforms"]["darwin-aarch64-app"]
        with open(package, "rb") as f:
            genuine = f.read()
        other = SigningKey(os.path.join(self.tmp, "other-key"))
        foreign_sig = other.sign(package)
        altered = bytearray(genuine)
        altered[len(altered) // 2] ^= 0x01
        cases = [
            ("status 404", {"url": self.feed.url("/packages/missing.tar.gz")}, None,
             "`Download request failed with status: 404 Not Found`"),
            ("altered package", {}, bytes(altered), "The signature verification failed"),
            ("another key", {"signature": foreign_sig}, None,
             "The signature was created with a different key than the one provided"),
            ("signature not Base64", {"signature": "%%%%"}, None, "Invalid symbol 37, offset 0."),
            ("signature not minisign", {"signature": base64.b64encode(b"hello world").decode()}, None,
             "Invalid encoding in minisign data"),
        ]
        for name, change, body, text in cases:
            with self.subTest(name):
                self.feed.set(path, Route(200, body if body is not None else genuine, "application/gzip"))
                self.feed.set_json(FEED, dict(manifest, platforms={"darwin-aarch64-app": dict(entry, **change)}))
                after = self.confirm_install(p)
                notice = self.next_dialog(p, after)
                self.assertEqual((notice["title"], notice["kind"], notice["message"]),
                                 (UPDATES, "error", "Update download failed: " + text))
                self.assert_nothing_changed(p, app, app_tree, backend)
        headers = {k.lower(): v for k, v in self.feed.requests[-1][1].items()}
        self.assertEqual(headers.get("accept"), "application/octet-stream")

    def test_a_public_key_that_is_not_base64(self):
        self.release("0.3.0")
        app = self.bundle()
        app_tree = tree(app)
        p = self.start_ready(app, env={"HAVENOR_TEST_PUBKEY": "not base64!"})
        backend = backend_pid(p)
        notice = self.next_dialog(p, self.confirm_install(p))
        self.assertEqual(notice["message"], "Update download failed: Invalid symbol 32, offset 3.")
        self.assert_nothing_changed(p, app, app_tree, backend)


class BusyQuestion(InstallTest):
    def test_wait_changes_nothing_and_install_anyway_goes_on(self):
        path, _, _, _ = self.release("0.3.0")
        app = self.bundle(knobs={"QUORIX_TEST_QUEUE_BUSY": "1"})
        app_tree = tree(app)
        p = self.start_ready(app)
        p.out.wait_for(r"^\[havenor\]\[perf\] api_ready_ms=", 60)
        backend = backend_pid(p)
        busy = self.next_dialog(p, self.confirm_install(p))
        self.assertEqual((busy["title"], busy["kind"], busy["message"], busy["ok_label"], busy["cancel_label"]),
                         (BUSY, "warning", BUSY_MESSAGE, "Install anyway", "Wait"))

        # A second confirmed install while this one waits is refused and changes nothing.
        second = self.confirm_install(p)
        p.err.wait_for(r"^\[havenor\]\[updates\] an update is already being installed")
        self.assertEqual(len(p.state()["dialogs"]), second)

        p.answer(busy["id"], "cancel")
        self.wait_for(lambda: [d for d in p.state()["dialogs"] if d["id"] == busy["id"]][0]["answered"], 30, "answer")
        self.assertEqual(self.feed.hits(path), 0, "no download")
        self.assert_nothing_changed(p, app, app_tree, backend)

        # After "Wait" the slot is free again; "Install anyway" goes on to the download (404 here).
        self.feed.set(path, Route(404, "gone", "text/plain"))
        busy = self.next_dialog(p, self.confirm_install(p))
        self.assertEqual(busy["title"], BUSY)
        p.answer(busy["id"], "ok")
        notice = self.next_dialog(p, busy["id"])
        self.assertEqual(notice["message"], "Update download failed: `Download request failed with status: 404 Not Found`")
        self.assertEqual(self.feed.hits(path), 1)

    def test_replies_that_are_not_busy(self):
        """The test stands in for the backend on the port: each reply decides the question."""
        import socket
        import threading

        path, _, _, _ = self.release("0.3.0")
        self.feed.set(path, Route(404, "gone", "text/plain"))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        reply = {"bytes": b""}

        def answer(conn):
            with conn:
                conn.settimeout(5)
                try:
                    data = harness.read_head(conn)
                    if data is None:
                        return
                    if not data.startswith(b"GET /api/v1/health/queue "):
                        conn.sendall(b"HTTP/1.1 503 Not yet\r\nConnection: close\r\n\r\n")
                    elif reply["bytes"] is None:
                        time.sleep(4)  # accepts and says nothing
                    else:
                        conn.sendall(reply["bytes"])
                except OSError:
                    pass

        def serve():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=answer, args=(conn,), daemon=True).start()

        threading.Thread(target=serve, daemon=True).start()
        app = self.bundle(backend=False)
        p = self.start_ready(app, port=listener.getsockname()[1])
        cases = [
            ("marker in a header of a 500", b"HTTP/1.1 500 Oops\r\nX-State: \"idle\":false\r\n\r\n", True),
            ("marker in the body", b"HTTP/1.1 200 OK\r\n\r\n{\"jobs\":2,\"idle\":false}", True),
            ("space after the colon", b"HTTP/1.1 200 OK\r\n\r\n{\"idle\": false}", False),
            ("capital F", b"HTTP/1.1 200 OK\r\n\r\n{\"idle\":False}", False),
            ("not UTF-8", b"HTTP/1.1 200 OK\r\n\r\n\xff{\"idle\":false}", False),
            ("silent", None, False),
        ]
        for name, raw, busy in cases:
            with self.subTest(name):
                reply["bytes"] = raw
                d = self.next_dialog(p, self.confirm_install(p))
                if busy:
                    self.assertEqual(d["title"], BUSY)
                    p.answer(d["id"], "cancel")
                else:
                    self.assertEqual(d["message"],
                                     "Update download failed: `Download request failed with status: 404 Not Found`")


class Interrupted(InstallTest):
    def killed_at(self, step):
        """An install stopped dead at `step` leaves the running bundle whole; the next start runs it."""
        self.release("0.3.0")
        app = self.bundle()
        before = tree(app)
        p = self.start_ready(app, env={"HAVENOR_TEST_KILL_AT": step})
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), -signal.SIGKILL, p.err.text())
        p.kill_all()
        self.assertEqual(tree(app), before)
        q = self.start_ready(app)
        send_quit(q)
        self.assertEqual(q.wait(60), 0)
        return before

    def test_killed_after_the_backend_stopped(self):
        self.killed_at("install.children_stopped")

    def test_killed_after_the_snapshot(self):
        self.killed_at("install.snapshot_taken")

    def test_killed_after_the_bundle_cache(self):
        before = self.killed_at("install.bundle_cached")
        self.assertEqual(tree(self.app_support("updates", "previous", "Havenor.app")), before)

    def test_killed_after_the_record(self):
        self.killed_at("install.record_written")


class WholeCycle(InstallTest):
    def test_an_update_that_never_becomes_healthy_is_reverted_after_three_starts(self):
        # As a user starts it: the usual PATH, which holds no copy tool, so the bundle's own copy tool does the work.
        self.assertIsNone(shutil.which("ditto", path=harness.PLAIN_PATH))
        build = os.path.realpath(harness.BUILD) + os.sep
        self.assertFalse([d for d in harness.PLAIN_PATH.split(os.pathsep) if os.path.realpath(d).startswith(build)])
        plain = {"PATH": harness.PLAIN_PATH}
        self.release("0.3.0", knobs={"QUORIX_TEST_NEVER_HEALTHY": "1"})
        app = self.bundle()
        ran = harness.snapshot(app)
        p = self.start_ready(app, env=plain)
        self.confirm_install(p)
        self.assertEqual(p.proc.wait(120), 0)
        self.assertEqual(harness.snapshot(self.app_support("updates", "previous", "Havenor.app")), ran,
                         "the cached bundle is the one that ran")
        record = self.app_support("updates", "pending_update.json")

        def text():
            try:
                with open(record, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return None

        def count(n):
            self.wait_for(lambda: text() == record_text("0.3.0", "0.2.9", n, False), 60, "count %d" % n)

        # First start of 0.3.0 is the restart itself; quit it once it has counted.
        count(1)
        self._quit_current(p)
        q = self.start(app, env=self.env(**plain))
        q.wait_for_tray()
        count(2)
        send_quit(q)
        self.assertEqual(q.wait(60), 0)
        q = self.start(app, env=self.env(**plain))
        q.err.wait_for("0.3.0 never reached healthy after 2 launches", 60)
        self.assertEqual(q.proc.wait(120), 0)
        self.wait_for(lambda: harness.snapshot(app) == ran, 60, "the bundle that ran back in place")
        self.wait_for(lambda: not os.path.exists(record), 60, "the record's removal")
        state = self._state_when(q, lambda s: any(d["title"] == UPDATES for d in s["dialogs"]))
        notices = [d["message"] for d in state["dialogs"] if d["title"] == UPDATES]
        self.assertEqual(len(notices), 1)
        self.assertIn("returned to version 0.2.9", notices[0])



if __name__ == "__main__":
    harness.main()
