"""Hostile peers on the backend's port: one that never stops sending, one that sends a byte a second, one that
answers in invalid UTF-8. Each ends in the probe's documented outcome, the program's memory stays bounded and its
main thread keeps answering the control channel."""

import os
import socket
import threading
import time

import harness

MIB = 1 << 20


class HostilePeer:
    """Listens on a port and answers every connection with `behaviour(conn)`; counts what it sent and how each
    connection ended."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.lock = threading.Lock()
        self.connections = 0
        self.closed_by_client = 0
        self.sent = 0
        self.stopping = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = harness.free_port()
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        try:
            data = b""
            conn.settimeout(10)
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            self.behaviour(self, conn)
        except OSError:
            with self.lock:
                self.closed_by_client += 1
        finally:
            conn.close()

    def send(self, conn, data):
        conn.sendall(data)
        with self.lock:
            self.sent += len(data)

    def snapshot(self):
        with self.lock:
            return self.connections, self.closed_by_client, self.sent

    def close(self):
        self.stopping.set()
        self.sock.close()


def flood(status_line):
    def behaviour(peer, conn):
        conn.settimeout(30)
        peer.send(conn, status_line + b"\r\nContent-Type: text/plain\r\n\r\n")
        block = b"a" * 65536
        while not peer.stopping.is_set():
            peer.send(conn, block)
    return behaviour


def trickle(peer, conn):
    # Not a healthy status: however the probe ends, the ready mark never comes.
    for byte in b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n" + b"a" * 100000:
        if peer.stopping.wait(1.0):
            return
        peer.send(conn, bytes([byte]))


def invalid_utf8(peer, conn):
    peer.send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nok\xff\xfe")


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


class HostilePeerTest(harness.HavenorTest):
    def start_against(self, behaviour):
        peer = HostilePeer(behaviour)
        self.addCleanup(peer.close)
        # No backend in the bundle: the peer owns the port the program probes.
        p = self.start(self.bundle(backend=False), port=peer.port,
                       env={"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=4"})
        p.wait_until(lambda s: True, what="the control channel")
        return peer, p

    def perf_text(self):
        path = os.path.join(self.home, "Library", "Logs", "com.havenor.desktop", "perf.log")
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""

    def assert_ends_cleanly(self, p):
        p.signal(15)
        self.assertEqual(p.wait(60), 0)

    def test_healthy_reply_that_never_ends_is_read_up_to_the_limit(self):
        peer, p = self.start_against(flood(b"HTTP/1.1 200 OK"))
        self.wait_for(lambda: "api_ready_ms=" in self.perf_text(), 60, "the ready mark")
        self.wait_for(lambda: peer.snapshot()[1] >= 1, 60, "the probe to hang up on the flood")
        p.state()
        self.assertLess(peak_rss_kib(p.proc.pid) * 1024, 256 * MIB)
        self.assert_ends_cleanly(p)

    def test_unhealthy_flood_keeps_memory_bounded_over_many_probes(self):
        peer, p = self.start_against(flood(b"HTTP/1.1 503 Service Unavailable"))
        self.wait_for(lambda: peer.snapshot()[1] >= 3, 60, "a few probes")
        baseline = peak_rss_kib(p.proc.pid) * 1024
        sent_at_baseline = peer.snapshot()[2]
        # Many more probes, each hung up on after its limit: what the peer pushes far exceeds any growth.
        self.wait_for(lambda: peer.snapshot()[1] >= 15 and peer.snapshot()[2] - sent_at_baseline >= 16 * MIB, 180,
                      "many probes")
        pushed = peer.snapshot()[2] - sent_at_baseline
        growth = peak_rss_kib(p.proc.pid) * 1024 - baseline
        self.assertLess(growth, 16 * MIB, "grew %d bytes while the peer pushed %d" % (growth, pushed))
        self.assertNotIn("api_ready_ms=", self.perf_text())
        p.state()
        self.assert_ends_cleanly(p)

    def test_byte_a_second_peer_holds_only_the_probe_thread(self):
        peer, p = self.start_against(trickle)
        self.wait_for(lambda: peer.snapshot()[2] >= 3, 60, "a few trickled bytes")
        # Each receive gets a byte within its 1.5 s, so the probe keeps reading; the main thread is not involved.
        for _ in range(3):
            state = p.state()
            self.assertIn("windows", state)
        self.assertNotIn("api_ready_ms=", self.perf_text())
        self.assert_ends_cleanly(p)

    def test_invalid_utf8_reply_counts_as_not_healthy(self):
        peer, p = self.start_against(invalid_utf8)
        self.wait_for(lambda: peer.snapshot()[0] >= 3, 60, "repeated probes")
        self.assertNotIn("api_ready_ms=", self.perf_text())
        p.state()
        self.assert_ends_cleanly(p)


if __name__ == "__main__":
    harness.main()
