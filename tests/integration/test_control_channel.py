"""The test build's control channel: a request it cannot use gets an error answer and the program goes on."""

import harness


class ControlChannel(harness.HavenorTest):
    def test_ill_typed_and_malformed_requests_are_answered_with_an_error(self):
        p = self.start(self.bundle(backend=False))
        p.wait_for_tray()
        requests = {
            "op not a text": b'{"op": 5}',
            "op null": b'{"op": null}',
            "tray id not a text": b'{"op": "tray", "id": 7}',
            "close label not a text": b'{"op": "close", "label": ["main"]}',
            "answer id not a number": b'{"op": "answer", "id": "1"}',
            "answer kind not a text": b'{"op": "answer", "id": 1, "answer": true}',
            "answer label not a text": b'{"op": "answer", "id": 1, "answer": "custom", "label": {}}',
            "an array": b'["state"]',
            "a number": b"5",
            "a text": b'"state"',
            "not JSON": b"{op: state}",
        }
        for name, line in requests.items():
            with self.subTest(name):
                reply = p.control_line(line)
                self.assertIsNotNone(reply, "the program ended on the request")
                self.assertFalse(reply["ok"])
                self.assertIsInstance(reply["error"], str)
        # Still serving, and nothing was chosen or closed on the way.
        state = p.state()
        self.assertEqual(state["windows"]["main"]["shown"], 0)
        self.assertIsNone(p.proc.poll())
        p.tray("quit")  # the program may end before it replies
        self.assertEqual(p.wait(), 0)


if __name__ == "__main__":
    harness.main()
