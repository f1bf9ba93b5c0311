"""Page-to-native calls under Xvfb: the page API, the access decision's refusals and the bridge's isolation."""

import http.server
import json
import os
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui  # noqa: E402


class ReportServer:
    """Takes the page's report on an ephemeral port."""

    def __init__(self):
        self.reports = []
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/report":
                    reports.append(json.loads(urllib.parse.unquote(parsed.query)))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class PageCallTest(gui.GuiTestCase):

    def test_refused_calls_reject_with_the_refusal_text_and_admitted_ones_run(self):
        server = ReportServer()
        self.addCleanup(server.close)
        probe = self.probe("--start", "calls.html", "--report", server.url)
        window = probe.window_id()
        gui.wait_for(lambda: server.reports, what="the page's report")
        results = {r["key"]: r for r in server.reports[0]}

        refused = ["window|close", "dialog|message", "window|toggle_maximize", "no such command"]
        for key in refused:
            with self.subTest(key=key):
                self.assertEqual(results[key]["outcome"], "rejected")
                self.assertEqual(results[key]["error"], key + " not allowed")
                self.assertIn("page-call %s local refused" % key, probe.output())

        toggle = results["window|internal_toggle_maximise"]
        self.assertEqual((toggle["outcome"], toggle["value"]), ("resolved", "null"))
        gui.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in
                     self.display.run(["xprop", "-id", window, "_NET_WM_STATE"]), what="maximised")

        # The native channel lives in a world of its own; the page sees only the page API.
        self.assertEqual(results["bridge visible to page"]["outcome"], "no")
        # Initialization scripts ran before the page's own script.
        self.assertEqual(results["origin"]["outcome"], "http://127.0.0.1:8321")


if __name__ == "__main__":
    unittest.main()
