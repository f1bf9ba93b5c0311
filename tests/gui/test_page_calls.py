"""Page-to-native calls under Xvfb: the page API, the access decision's refusals and the bridge's isolation; and
an address of the application's own scheme that carries markup."""

import http.server
import json
import os
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402


def refusal(key):
    return 'command "%s" is not allowed' % key


# A page of a remote origin: it calls two commands and reports the outcomes to its own server.
REMOTE_PAGE = b"""<!doctype html><meta charset="utf-8"><body style="background:#0f2e24">
<div data-havenor-drag-region style="position:fixed;top:0;left:0;right:0;height:38px"></div>
<script>
(async function () {
  const results = [];
  for (const key of ['window|internal_toggle_maximise', 'window|close']) {
    try { await window.__havenor_ipc.invoke(key); results.push({ key: key, outcome: 'resolved' }); }
    catch (error) { results.push({ key: key, outcome: 'rejected', error: String(error) }); }
  }
  await fetch('/report?' + encodeURIComponent(JSON.stringify(results)), { cache: 'no-store' });
})();
</script></body>"""


class ReportServer:
    """Takes the pages' reports on an ephemeral port, and serves the remote page."""

    def __init__(self, address="127.0.0.1"):
        self.reports = []
        self.loaded = []
        self.paths = []
        reports, loaded, paths = self.reports, self.loaded, self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                paths.append(parsed.path)
                if parsed.path == "/report":
                    reports.append(json.loads(urllib.parse.unquote(parsed.query)))
                if parsed.path == "/loaded":
                    loaded.append(urllib.parse.unquote(parsed.query))
                if parsed.path == "/remote.html":
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(REMOTE_PAGE)))
                    self.end_headers()
                    self.wfile.write(REMOTE_PAGE)
                    return
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://%s:%d" % (address, self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PageCallTest(gui.GuiTestCase):

    def open_page(self, asset):
        """The probe on one of its own pages: the probe, its window and the page's report by key."""
        server = ReportServer()
        self.addCleanup(server.close)
        probe = self.probe("--start", asset, "--report", server.url)
        window = probe.window_id()
        gui.wait_for(lambda: server.reports, what="the page's report")
        return probe, window, {r["key"]: r for r in server.reports[0]}

    def wait_maximised(self, window):
        gui.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in
                     self.display.run(["xprop", "-id", window, "_NET_WM_STATE"]), what="maximised")

    def test_refused_calls_reject_with_the_refusal_text_and_admitted_ones_run(self):
        probe, window, results = self.open_page("calls.html")

        refused = ["window|close", "dialog|message", "window|toggle_maximize", "no such command"]
        for key in refused:
            with self.subTest(key=key):
                self.assertEqual(results[key]["outcome"], "rejected")
                self.assertEqual(results[key]["error"], refusal(key))
                self.assertIn("page-call %s local refused" % key, probe.output())

        toggle = results["window|internal_toggle_maximise"]
        self.assertEqual((toggle["outcome"], toggle["value"]), ("resolved", "null"))
        self.wait_maximised(window)

        # The native channel lives in a world of its own; the page sees only the page API.
        self.assertEqual(results["bridge visible to page"]["outcome"], "no")
        # Initialization scripts ran before the page's own script.
        self.assertEqual(results["origin"]["outcome"], "http://127.0.0.1:8321")

    def test_lone_surrogates_are_read_as_the_page_engine_reads_them(self):
        probe, window, results = self.open_page("surrogates.html")
        self.assertEqual(results["toggle with a lone surrogate argument"]["outcome"], "resolved")
        self.wait_maximised(window)
        # A key that holds one is refused by name, the surrogate standing as U+FFFD as the engine hands it on.
        for name, key in [("lone surrogate key", "\ufffd"), ("close key with a lone surrogate", "window|close\ufffd")]:
            with self.subTest(name):
                self.assertEqual((results[name]["outcome"], results[name]["error"]), ("rejected", refusal(key)))
                self.assertIn("page-call %s local refused" % key, probe.output())

    def test_remote_pages_are_judged_by_their_url(self):
        cases = [("127.0.0.1", "127.0.0.1", True), ("127.0.0.1", "localhost", True), ("127.0.0.2", "127.0.0.2", False)]
        for address, host, admitted in cases:
            with self.subTest(host=host):
                server = ReportServer(address)
                self.addCleanup(server.close)
                probe = self.probe("--start", "go.html", "--next", "http://%s:%d/remote.html" % (host, server.port))
                gui.wait_for(lambda: server.reports, what="the remote page's report")
                results = {r["key"]: r for r in server.reports[0]}
                toggle = results["window|internal_toggle_maximise"]
                if admitted:
                    self.assertEqual(toggle["outcome"], "resolved")
                else:
                    self.assertEqual((toggle["outcome"], toggle["error"]),
                                     ("rejected", refusal("window|internal_toggle_maximise")))
                self.assertEqual((results["window|close"]["outcome"], results["window|close"]["error"]),
                                 ("rejected", refusal("window|close")))
                self.assertIn("page-call window|close remote refused", probe.output())
                probe.close()

    def test_markup_in_an_address_of_the_own_scheme_stays_text(self):
        server = ReportServer()
        self.addCleanup(server.close)
        markup = '<script src="%s/markup.js"></script>' % server.url
        probe = self.probe("--start", "go.html", "--next", "havenor:" + markup, "--loads", server.url)
        # The error document of the failed address finished loading: a script it carried would have been fetched.
        gui.wait_for(lambda: [a for a in server.loaded if not a.endswith("/go.html")], what="the error document")
        self.assertNotIn("/markup.js", server.paths)
        self.assertFalse([line for line in probe.output() if line.startswith("page-call")])


if __name__ == "__main__":
    unittest.main()
