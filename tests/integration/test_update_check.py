"""The update check end to end: the real program, a local HTTPS feed under a CA made here, the tray's
"check_updates" and the dialogs it leads to."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from update_feed import FeedServer, RefusingPort, Route, SigningKey, make_certificates  # noqa: E402

UPDATES = "Havenor updates"
AVAILABLE = "Update available"
QUESTION = "Download and install now? Havenor will restart to finish."
FALLBACK = ("Couldn't check for updates: None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` "
            "were found in the response `platforms` object")
NO_RELEASE = "Couldn't check for updates: Could not fetch a valid release JSON from the remote"


def manifest(version, notes=None, with_notes=True, platforms=None, **extra):
    m = {"version": version, "pub_date": "2026-12-01T10:00:00Z"}
    if with_notes:
        m["notes"] = notes
    m["platforms"] = platforms if platforms is not None else {
        "darwin-aarch64-app": {"url": "https://127.0.0.1:1/pkg-app.tar.gz", "signature": "c2ln"}}
    m.update(extra)
    return m


class CheckTest(harness.HavenorTest):
    def setUp(self):
        super().setUp()
        self.certs = make_certificates(os.path.join(self.tmp, "certs"))
        self.feed = FeedServer(self.certs["cert"], self.certs["key"])
        self.addCleanup(self.feed.close)
        self.key = SigningKey(os.path.join(self.tmp, "keys"))

    def start_checking(self, endpoints, version=None):
        env = {"HAVENOR_TEST_FEED_ENDPOINTS": " ".join(endpoints), "HAVENOR_TEST_PUBKEY": self.key.pubkey_base64(),
               "HAVENOR_TEST_CA_FILE": self.certs["ca"]}
        p = self.start(self.bundle(version=version), env=env)
        p.wait_for_tray()
        return p

    def check(self, p):
        """Chooses "Check for Updates…" and returns the dialog that the check shows."""
        before = len(p.state()["dialogs"])
        self.assertTrue(p.tray("check_updates")["ok"])
        state = p.wait_until(lambda s: len(s["dialogs"]) > before, 60, "the check's dialog")
        self.assertEqual(len(state["dialogs"]), before + 1, "one check shows one dialog")
        return state["dialogs"][before]

    def assert_notice(self, dialog, kind, message):
        self.assertEqual((dialog["title"], dialog["kind"], dialog["message"]), (UPDATES, kind, message))
        self.assertIsNone(dialog["ok_label"])
        self.assertIsNone(dialog["cancel_label"])

    def assert_offer(self, dialog, headline, notes_paragraph=""):
        self.assertEqual(dialog["title"], AVAILABLE)
        self.assertEqual(dialog["kind"], "info")
        self.assertEqual(dialog["message"], headline + "\n\n" + notes_paragraph + QUESTION)
        self.assertEqual((dialog["ok_label"], dialog["cancel_label"]), ("Install", "Not now"))


class VersionsAndNotes(CheckTest):
    def test_versions_notes_and_endpoint_order(self):
        a, b = "/havenor/beta/latest.json", "/mirror/latest.json"
        p = self.start_checking([self.feed.url(a), self.feed.url(b)])
        upgrade = "Havenor {} is available (you have 0.2.9)."
        rollback = "Havenor needs to return to version {} (rolling back from 0.2.9)."
        cases = [
            ("0.2.9", None, "notice"), ("v0.2.9", None, "notice"),
            ("0.3.0", upgrade.format("0.3.0"), "offer"), ("0.2.9+build", upgrade.format("0.2.9+build"), "offer"),
            ("0.2.8", rollback.format("0.2.8"), "offer"), ("0.2.9-beta", rollback.format("0.2.9-beta"), "offer"),
            ("v0.3.0", upgrade.format("0.3.0"), "offer"),
        ]
        self.feed.set(b, Route(500, "must not be asked"))
        for version, headline, outcome in cases:
            with self.subTest(version=version):
                self.feed.set_json(a, manifest(version))
                d = self.check(p)
                if outcome == "notice":
                    self.assert_notice(d, "info", "Havenor is up to date (v0.2.9).")
                else:
                    self.assert_offer(d, headline)
        self.assertEqual(self.feed.hits(b), 0, "the first endpoint's manifest ends the search")

        for notes, kwargs, paragraph in [
            ("absent", {"with_notes": False}, ""), ("null", {"notes": None}, ""), ("empty", {"notes": ""}, "\n\n"),
            ("text", {"notes": "Faster backups.\nFewer surprises."}, "Faster backups.\nFewer surprises.\n\n"),
        ]:
            with self.subTest(notes=notes):
                self.feed.set_json(a, manifest("0.3.0", **kwargs))
                self.assert_offer(self.check(p), upgrade.format("0.3.0"), paragraph)

        with self.subTest("the first endpoint's failures"):
            self.feed.set(a, Route(404, "gone", "text/plain"))
            self.feed.set_json(b, manifest("0.3.0"))
            self.assert_offer(self.check(p), upgrade.format("0.3.0"))
            self.feed.set_json(a, manifest("0.3.0", name="0.3.0"))  # "version" and "name" together: invalid
            self.assert_offer(self.check(p), upgrade.format("0.3.0"))
            self.feed.set_json(a, manifest("not-a-version"))
            self.assert_offer(self.check(p), upgrade.format("0.3.0"))
            self.feed.set(a, Route(204))
            self.assert_notice(self.check(p), "info", "Havenor is up to date (v0.2.9).")
            self.feed.set(a, Route(404, "gone", "text/plain"))
            self.feed.set(b, Route(404, "gone", "text/plain"))
            self.assert_notice(self.check(p), "error", NO_RELEASE)
            self.feed.set_json(b, manifest("0.3.0", name="0.3.0"))
            self.assert_notice(self.check(p), "error", "Couldn't check for updates: duplicate field `version`")
            self.feed.set(b, Route(200, "this is not JSON", "text/plain"))
            d = self.check(p)
            self.assertEqual(d["kind"], "error")
            self.assertTrue(d["message"].startswith("Couldn't check for updates: "), d["message"])

        with self.subTest("platform keys"):
            self.feed.set(b, Route(404))
            for version in ("0.2.9", "0.3.0"):  # missing entries fail the check even when nothing is offered
                self.feed.set_json(a, manifest(version, platforms={"linux-x86_64": {"url": "https://x/y", "signature": "s"}}))
                self.assert_notice(self.check(p), "error", FALLBACK)
            self.feed.set_json(a, manifest("0.3.0", platforms={}, url="https://127.0.0.1:1/p", signature="s"))
            self.assert_notice(self.check(p), "error", FALLBACK)
            self.feed.set_json(a, manifest("0.3.0", platforms={"darwin-aarch64": {"url": "https://127.0.0.1:1/p",
                                                                                  "signature": "s"}}))
            self.assert_offer(self.check(p), upgrade.format("0.3.0"))
            self.feed.set_json(a, {"version": "0.3.0", "url": "https://127.0.0.1:1/p", "signature": "s"})
            self.assert_offer(self.check(p), upgrade.format("0.3.0"))

    def test_declining_changes_nothing_and_the_same_release_comes_again(self):
        a = "/havenor/beta/latest.json"
        pkg_app, pkg_plain = "/pkg-app.tar.gz", "/pkg.tar.gz"
        self.feed.set_json(a, manifest("0.3.0", platforms={
            "darwin-aarch64": {"url": self.feed.url(pkg_plain), "signature": "c2ln"},
            "darwin-aarch64-app": {"url": self.feed.url(pkg_app), "signature": "c2ln"}}))
        p = self.start_checking([self.feed.url(a)])
        for answer in ({"answer": "cancel"}, {"answer": "custom", "label": "Not now"}, {"answer": "no"}):
            with self.subTest(answer=answer):
                d = self.check(p)
                self.assertEqual(d["title"], AVAILABLE)
                self.assertTrue(p.answer(d["id"], **answer)["ok"])
        # Nothing followed the refusals: no download was asked for and no notice came.
        state = p.state()
        self.assertEqual([x["title"] for x in state["dialogs"]], [AVAILABLE] * 3)
        self.assertEqual(self.feed.hits(pkg_app) + self.feed.hits(pkg_plain), 0)
        self.assertFalse(os.path.exists(self.app_support("updates")))
        # "Install" takes the package from "darwin-aarch64-app"; its 404 ends in the download notice.
        d = self.check(p)
        p.answer(d["id"], "ok")
        notice = p.wait_for_dialog(UPDATES)
        self.assert_notice(notice, "error",
                           "Update download failed: `Download request failed with status: 404 Not Found`")
        self.assertEqual((self.feed.hits(pkg_app), self.feed.hits(pkg_plain)), (1, 0))


    def test_install_takes_the_release_of_its_own_dialog(self):
        a = "/havenor/beta/latest.json"
        first, second = "/first.tar.gz", "/second.tar.gz"
        p = self.start_checking([self.feed.url(a)])
        self.feed.set_json(a, manifest("0.3.0", platforms={
            "darwin-aarch64-app": {"url": self.feed.url(first), "signature": "c2ln"}}))
        d1 = self.check(p)
        self.feed.set_json(a, manifest("0.4.0", platforms={
            "darwin-aarch64-app": {"url": self.feed.url(second), "signature": "c2ln"}}))
        d2 = self.check(p)
        self.assertIn("0.4.0", d2["message"])
        p.answer(d1["id"], "ok")
        notice = p.wait_for_dialog(UPDATES)
        self.assertEqual(notice["kind"], "error")
        self.assertEqual((self.feed.hits(first), self.feed.hits(second)), (1, 0))


class Transport(CheckTest):
    def test_connection_error_is_remembered_and_204_wins(self):
        refusing = RefusingPort()
        self.addCleanup(refusing.close)
        dead = "https://127.0.0.1:%d/havenor/beta/latest.json" % refusing.port
        b = "/havenor/beta/latest.json"
        p = self.start_checking([dead, self.feed.url(b)])
        self.feed.set(b, Route(404, "gone", "text/plain"))
        d = self.check(p)
        self.assertEqual(d["kind"], "error")
        self.assertTrue(d["message"].startswith("Couldn't check for updates: "), d["message"])
        self.assertNotEqual(d["message"], NO_RELEASE, "the connection error is what is reported")
        self.assertIn("127.0.0.1:%d" % refusing.port, d["message"])
        self.feed.set(b, Route(204))
        self.assert_notice(self.check(p), "info", "Havenor is up to date (v0.2.9).")
        self.feed.set_json(b, manifest("0.3.0"))
        self.assert_offer(self.check(p), "Havenor 0.3.0 is available (you have 0.2.9).")

    def test_a_certificate_the_ca_did_not_sign_fails_the_check(self):
        rogue = FeedServer(self.certs["rogue_cert"], self.certs["rogue_key"])
        self.addCleanup(rogue.close)
        path = "/havenor/beta/latest.json"
        rogue.set_json(path, manifest("0.3.0"))
        p = self.start_checking([rogue.url(path)])
        d = self.check(p)
        self.assertEqual(d["kind"], "error")
        self.assertTrue(d["message"].startswith("Couldn't check for updates: "), d["message"])
        self.assertEqual(rogue.hits(path), 0, "no request is sent over an untrusted connection")

    def test_requests_carry_accept_and_user_agent(self):
        path = "/havenor/beta/latest.json"
        self.feed.set(path, Route(204))
        p = self.start_checking([self.feed.url(path)])
        self.check(p)
        headers = {k.lower(): v for k, v in self.feed.requests[-1][1].items()}
        self.assertEqual(headers.get("accept"), "application/json")
        self.assertRegex(headers.get("user-agent", ""), r"^[A-Za-z0-9._-]+/[0-9A-Za-z.+-]+$")


if __name__ == "__main__":
    harness.main()
