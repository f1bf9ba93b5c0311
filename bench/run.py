#!/usr/bin/env python3
"""Runs every benchmark and prints one table: measure, value, reference, ratio, goal, met?

Each figure is compared with a reference measured in the same run (ratios of medians over repeated runs), because
the machines are shared and noisy. --smoke runs each measure once at tiny sizes and enforces no goal; it fails only
when a measure cannot be taken at all. Measures whose programs are not in this build print "not built yet"."""

import argparse
import base64
import json
import os
import re
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HAVENOR_SOURCE_DIR") or os.path.join(HERE, "..")
BUILD = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(SOURCE, "build", "default")
os.environ.setdefault("HAVENOR_BUILD_DIR", BUILD)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "gui"))
import harness  # noqa: E402

BENCH_BIN = os.path.join(BUILD, "bench", "bin")
PRODUCT = os.path.join(BUILD, "src", "havenor-desktop")
BARE_WINDOW = os.path.join(BENCH_BIN, "bare_window")
WAIT = 60.0
NOT_BUILT = "not built yet"
FIRST_POLL = "first_poll"  # the boot page's (or the bare page's) first request, seen by the recorder
MIB = 1 << 20


class Cells:
    def __init__(self, *cells):
        self.cells = list(cells)


class Row(Cells):
    def __init__(self, measure, value="", reference="", ratio="", goal="", met=""):
        super().__init__(measure, value, reference, ratio, goal, met)


def fmt_ms(seconds):
    return "%.1f ms" % (seconds * 1000.0)


def fmt_mib(kib):
    return "%.1f MiB" % (kib / 1024.0)


def verdict(ok):
    return "yes" if ok else "NO"


def wait_for(condition, timeout=WAIT, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


def free_port():
    return harness.free_port()


def http_healthy(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(12) == b"HTTP/1.1 200"
    except OSError:
        return False


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        pass


def perf_log(home):
    return os.path.join(home, "Library", "Logs", "com.havenor.desktop", "perf.log")


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def perf_mark(home, name, timeout=WAIT, after=0):
    """The first mark `name` in the home's perf.log past byte `after` (the log grows by a line or two each start)."""
    path = perf_log(home)

    def found():
        try:
            with open(path) as f:
                f.seek(after)
                m = re.search(r"\b%s=(\d+)" % re.escape(name), f.read())
            return int(m.group(1)) if m else None
        except OSError:
            return None
    return wait_for(found, timeout, "perf.log mark " + name)


class Recorder:
    """Listens on a port, notes when each request arrives and whether a browser sent it (a User-Agent header: the
    program's own probes send none), and closes without answering, so a page keeps polling and stays put."""

    def __init__(self, port):
        self.requests = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.closed = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        arrived = time.monotonic()
        data = b""
        conn.settimeout(5)
        try:
            while b"\r\n\r\n" not in data and len(data) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        finally:
            conn.close()
        with self.lock:
            self.requests.append((arrived, b"\nuser-agent:" in data.lower()))

    def first_browser_request(self):
        with self.lock:
            times = [t for t, browser in self.requests if browser]
        return times[0] if times else None

    def close(self):
        self.closed = True
        self.sock.close()


class Trace:
    """Starts a program with HAVENOR_TRACE_FD on a pipe and collects its start-up steps: for each step its time since
    the launch (ms), the process's CPU time then (ms) and its peak memory then (KiB). The trace writes only to the
    pipe, so the program's console lines and files are as in any other start."""

    def __init__(self, argv, env, **popen):
        read_fd, write_fd = os.pipe()
        self.steps = {}
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=dict(env, HAVENOR_TRACE_FD=str(write_fd)), pass_fds=(write_fd,),
                                     start_new_session=True, **popen)
        os.close(write_fd)
        self._lock = threading.Lock()
        threading.Thread(target=self._read, args=(read_fd,), daemon=True).start()

    def _read(self, read_fd):
        with os.fdopen(read_fd, "rb") as pipe:
            for raw in pipe:
                fields = raw.split()
                if len(fields) != 6 or fields[0] != b"step":
                    continue
                name = fields[1].decode()
                at, cpu, hwm = int(fields[2]) / 1e6, int(fields[3]) / 1e3, int(fields[5])
                with self._lock:
                    self.steps.setdefault(name, ((at - self.start) * 1000.0, cpu, hwm))

    def outside(self, name, at, hwm):
        """A step seen from outside (at: time.monotonic()), such as the page's first request."""
        with self._lock:
            self.steps.setdefault(name, ((at - self.start) * 1000.0, None, hwm))

    def taken(self):
        with self._lock:
            return dict(self.steps)


class Bench:
    def __init__(self, smoke):
        self.smoke = smoke
        self.rows = []
        self.failures = []
        self.tmp = tempfile.mkdtemp(prefix="havenor-bench-")
        self.ditto_path = harness.PLAIN_PATH  # as a user starts it: the bundle carries its own copy tool
        self.step_tables = []  # (title, rows)

    def rounds(self, full):
        return 1 if self.smoke else full

    def folder(self, name):
        path = tempfile.mkdtemp(prefix=name + "-", dir=self.tmp)
        return path

    def run(self, name, measure):
        try:
            measure()
        except Exception as e:  # a measure that cannot be taken is a failure of the run, with its reason
            self.failures.append("%s: %s" % (name, e))
            self.rows.append(Row(name, "FAILED: %s" % e))

    # -- api_healthy round trip ---------------------------------------------------------------------------
    def standin(self, home, port, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "QUORIX_HOST": "127.0.0.1",
               "QUORIX_PORT": str(port)}
        env.update(extra or {})
        proc = subprocess.Popen([harness.STANDIN], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: http_healthy(port) or proc.poll() is not None, what="the stand-in backend")
        if proc.poll() is not None:
            raise RuntimeError("the stand-in backend ended at start")
        return proc

    def probe(self):
        program = os.path.join(BENCH_BIN, "probe_bench")
        if not os.path.exists(program):
            self.rows.append(Row("api_healthy round trip", NOT_BUILT))
            return
        port = free_port()
        proc = self.standin(self.folder("probe"), port)
        try:
            out = subprocess.run([program, str(port), str(self.rounds(200))], capture_output=True, text=True,
                                 timeout=300)
        finally:
            end_group(proc)
        if out.returncode != 0:
            raise RuntimeError("probe_bench: %s %s" % (out.stdout.strip(), out.stderr.strip()))
        result = json.loads(out.stdout)
        probe = statistics.median(result["api_healthy_us"]) / 1e6
        plain = statistics.median(result["plain_us"]) / 1e6
        ratio = probe / plain
        self.rows.append(Row("api_healthy round trip (median)", fmt_ms(probe), fmt_ms(plain) + " plain C++ loop",
                             "%.2f" % ratio, "ratio <= 1.2", verdict(ratio <= 1.2)))

    # -- quit to process end ------------------------------------------------------------------------------
    def quit_time(self):
        if not os.path.exists(harness.TEST_PROGRAM):
            self.rows.append(Row("quit (SIGTERM) to process end", NOT_BUILT))
            return
        ours, reference = [], []
        for _ in range(self.rounds(10)):
            reference.append(self.standin_exit_time())
            ours.append(self.desktop_exit_time())
        over = statistics.median(ours) - statistics.median(reference)
        self.rows.append(Row("quit (SIGTERM) to process end (median)", fmt_ms(statistics.median(ours)),
                             fmt_ms(statistics.median(reference)) + " backend alone", "+" + fmt_ms(over),
                             "<= 120 ms over", verdict(over <= 0.120)))

    def standin_exit_time(self):
        proc = self.standin(self.folder("quit-ref"), free_port())
        try:
            start = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            proc.wait(WAIT)
            return time.monotonic() - start
        finally:
            end_group(proc)

    def desktop_exit_time(self):
        parent = self.folder("quit")
        home = os.path.join(parent, "home")
        os.makedirs(home)
        app = harness.make_bundle(parent)
        env = {"PATH": self.ditto_path, "HOME": home, "HAVENOR_API_PORT": str(free_port()), "LANG": "C.UTF-8"}
        proc = subprocess.Popen([harness.bundle_executable(app)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            perf_mark(home, "api_ready_ms")
            start = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            proc.wait(WAIT)
            return time.monotonic() - start
        finally:
            end_group(proc)

    # -- database snapshot --------------------------------------------------------------------------------
    def snapshot(self):
        program = os.path.join(BENCH_BIN, "snapshot_bench")
        if not os.path.exists(program):
            self.rows.append(Row("database snapshot", NOT_BUILT))
            return
        size = MIB if self.smoke else 1024 * MIB
        home = os.path.join(self.folder("snapshot"), "home")
        data = os.path.join(home, "Library", "Application Support", "Havenor", "data")
        os.makedirs(data)
        db = os.path.join(data, "quorix.db")
        write_random_file(db, size)
        copy = os.path.join(home, "copy.db")
        env = dict(os.environ, HOME=home, PATH=self.ditto_path)
        snapshots = os.path.join(home, "Library", "Application Support", "Havenor", "updates", "db-snapshots")
        ours, reference = [], []
        for i in range(self.rounds(3)):
            # Each copy starts with no dirty pages left by the one before, and the two take turns going first.
            for turn in ((0, 1) if i % 2 == 0 else (1, 0)):
                shutil.rmtree(snapshots, ignore_errors=True)
                if os.path.exists(copy):
                    os.remove(copy)
                if not self.smoke:
                    os.sync()
                if turn == 0:
                    start = time.monotonic()
                    subprocess.run(["cp", db, copy], check=True, timeout=600)
                    reference.append(time.monotonic() - start)
                else:
                    ours.append(self.one_snapshot(program, env, size))
        shutil.rmtree(snapshots, ignore_errors=True)
        ratio = statistics.median(ours) / statistics.median(reference)
        self.rows.append(Row("database snapshot of %d MiB (median)" % (size // MIB), fmt_ms(statistics.median(ours)),
                             fmt_ms(statistics.median(reference)) + " cp", "%.2f" % ratio, "ratio <= 1.05",
                             verdict(ratio <= 1.05)))

    @staticmethod
    def one_snapshot(program, env, size):
        out = subprocess.run([program, "0.3.0"], capture_output=True, text=True, env=env, timeout=600)
        if out.returncode != 0:
            raise RuntimeError("snapshot_bench: " + out.stderr.strip())
        result = json.loads(out.stdout)
        copied = os.path.join(result["folder"], "quorix.db")
        if not os.path.exists(copied) or os.path.getsize(copied) != size:
            raise RuntimeError("the snapshot did not copy quorix.db whole")
        return result["seconds"]

    # -- package download and check -----------------------------------------------------------------------
    def download(self):
        program = os.path.join(BENCH_BIN, "download_bench")
        if not os.path.exists(program):
            self.rows.append(Row("package download and check", NOT_BUILT))
            return
        size = MIB if self.smoke else 512 * MIB
        folder = self.folder("download")
        package = os.path.join(folder, "Havenor.app.tar.gz")
        write_random_file(package, size)
        key, secret = os.path.join(folder, "key.pub"), os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", key, "-s", secret], check=True, capture_output=True,
                       timeout=60)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", package], check=True, capture_output=True,
                       timeout=600)
        sig_b64, key_b64 = os.path.join(folder, "sig.b64"), os.path.join(folder, "key.b64")
        for src, dst in ((package + ".minisig", sig_b64), (key, key_b64)):
            with open(src, "rb") as f, open(dst, "w") as out:
                out.write(base64.b64encode(f.read()).decode())
        server = FileServer(package)
        if not self.smoke:
            os.sync()  # the package's write-back would otherwise run during the first rounds
        try:
            ours, reference, peaks, ref_peaks = [], [], [], []
            for _ in range(self.rounds(5)):
                start = time.monotonic()
                ref = subprocess.run(["/usr/bin/time", "-f", "maxrss_kib=%M", "minisign", "-V", "-q", "-p", key,
                                      "-m", package], capture_output=True, text=True, timeout=600)
                reference.append(time.monotonic() - start)
                if ref.returncode != 0:
                    raise RuntimeError("minisign -V: " + ref.stderr.strip())
                ref_peaks.append(int(re.search(r"maxrss_kib=(\d+)", ref.stderr).group(1)))
                out = subprocess.run([program, server.url, sig_b64, key_b64], capture_output=True, text=True,
                                     timeout=600)
                if out.returncode != 0:
                    raise RuntimeError("download_bench: %s %s" % (out.stdout.strip(), out.stderr.strip()))
                result = json.loads(out.stdout)
                if result["bytes"] != size:
                    raise RuntimeError("the download returned %d bytes of %d" % (result["bytes"], size))
                ours.append(result["seconds"])
                peaks.append(result["peak_rss_kib"])
        finally:
            server.close()
        ratio = statistics.median(ours) / statistics.median(reference)
        label = "%d MiB package" % (size // MIB)
        self.rows.append(Row("download + check of a %s (median)" % label, fmt_ms(statistics.median(ours)),
                             fmt_ms(statistics.median(reference)) + " minisign -V", "%.2f" % ratio,
                             "ratio <= 1.0", verdict(ratio <= 1.0)))
        peak = max(peaks)
        limit_kib = size // 1024 + 64 * 1024
        self.rows.append(Row("peak memory of that download", fmt_mib(peak),
                             fmt_mib(max(ref_peaks)) + " minisign -V", "size %+.1f MiB" % ((peak - size / 1024) / 1024),
                             "<= size + 64 MiB", verdict(peak <= limit_kib)))

    # -- window measures under Xvfb -----------------------------------------------------------------------
    # Both programs start as on a user's desktop: under a session bus (without one, GLib forks the whole process to
    # try to launch a bus at each lookup), each with a home folder of its own that its caches and data go into.
    # A later start, with the home and the bundle left from the starts before, is what a user meets every day; it
    # carries the goals. A first start, with a new home (and for the product a new bundle) each round, is shown
    # beside it.
    def window(self):
        names = ("start-up to api_spawned_ms", "start-up to boot page loaded", "peak memory at the boot page",
                 "CPU once ready")
        if not (os.path.exists(PRODUCT) and os.path.exists(BARE_WINDOW)):
            for name in names:
                self.rows.append(Row(name, NOT_BUILT))
            return
        import gui
        display = gui.Display()
        try:
            display.start_session_bus()
            later = Starts(self.folder("later"), self.folder("later"))
            # The rounds of later starts follow one start each that lays down the homes and the caches.
            self.bare_window_round(display, later.bare_parent)
            self.product_round(display, later.product_parent, later.product_app(), None)
            # A single start varies by a fifth on a shared machine, so the goals take many rounds.
            self.window_starts(display, later, names, "", goals=True, rounds=31)
            self.window_starts(display, None, names, " (first start)", goals=False, rounds=7)
            self.idle_cpu(display, names[3])
        finally:
            display.close()

    def window_starts(self, display, reused, names, label, goals, rounds):
        spawned, bare_ready, page, bare_page, rss, bare_rss = [], [], [], [], [], []
        steps, bare_steps = [], []

        def bare(fresh):
            ready_ms, page_s, peak, taken = self.bare_window_round(display, fresh.bare_parent)
            bare_ready.append(ready_ms / 1000.0)
            bare_page.append(page_s)
            bare_rss.append(peak)
            bare_steps.append(taken)

        def product(fresh):
            spawned_ms, page_s, peak, taken = self.product_round(display, fresh.product_parent, fresh.product_app(),
                                                                 "api_spawned_ms")
            spawned.append(spawned_ms / 1000.0)
            page.append(page_s)
            rss.append(peak)
            steps.append(taken)

        for i in range(self.rounds(rounds)):
            fresh = reused or Starts(self.folder("first"), self.folder("first"))
            # Either program goes first every other round, so that neither gains from what the other left warm.
            for start in ((bare, product) if i % 2 == 0 else (product, bare)):
                start(fresh)
        for name, ours, ref, what, fmt in (
                (names[0], spawned, bare_ready, " bare window shown", fmt_ms),
                (names[1], page, bare_page, " bare window's page", fmt_ms),
                (names[2], rss, bare_rss, " bare window", fmt_mib)):
            ratio = statistics.median(ours) / statistics.median(ref)
            self.rows.append(Row(name + label + " (median)", fmt(statistics.median(ours)),
                                 fmt(statistics.median(ref)) + what, "%.2f" % ratio,
                                 "ratio <= 1.05" if goals else "(shown only)", verdict(ratio <= 1.05)))
        self.step_tables.append(("start-up step%s (median)" % label, step_rows(steps, bare_steps)))

    @staticmethod
    def home_env(display, parent):
        """The display's environment with HOME and the XDG folders in parent/home."""
        home = os.path.join(parent, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(display.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.pop("XDG_DATA_HOME", None)
        return home, env

    def bare_window_round(self, display, parent):
        port = free_port()
        recorder = Recorder(port)
        _, env = self.home_env(display, parent)
        env["BARE_PAGE_PORT"] = str(port)
        trace = Trace([BARE_WINDOW], env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        proc = trace.proc
        out = harness.Stream(proc.stdout)
        try:
            arrived = wait_for(recorder.first_browser_request, what="the bare window's page")
            peak = peak_rss_kib(proc.pid)
            trace.outside(FIRST_POLL, arrived, peak)
            ready = int(out.wait_for(r"^window_ready_ms=\d+$", WAIT).split("=")[1])
            return ready, arrived - trace.start, peak, trace.taken()
        finally:
            end_group(proc)
            recorder.close()

    def product_round(self, display, parent, app, mark):
        """One start of the product whose backend ends at once, so that the recorder holding its port sees the boot
        page's first poll; returns the perf.log mark `mark` (if any), the first poll's time, the peak memory then and
        the trace."""
        port = free_port()
        recorder = Recorder(port)
        home, env = self.home_env(display, parent)
        env.update(HAVENOR_API_PORT=str(port), PATH=self.ditto_path)
        logged = file_size(perf_log(home))
        trace = Trace([harness.bundle_executable(app)], env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        proc = trace.proc
        try:
            arrived = wait_for(recorder.first_browser_request, what="the boot page's first poll")
            peak = peak_rss_kib(proc.pid)
            trace.outside(FIRST_POLL, arrived, peak)
            spawned = perf_mark(home, mark, after=logged) if mark else None
            return spawned, arrived - trace.start, peak, trace.taken()
        finally:
            end_group(proc)
            recorder.close()

    def idle_cpu(self, display, name):
        parent = self.folder("idle")
        app = harness.make_bundle(parent, program=PRODUCT)
        home, env = self.home_env(display, parent)
        env.update(HAVENOR_API_PORT=str(free_port()), PATH=self.ditto_path)
        proc = subprocess.Popen([harness.bundle_executable(app)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            perf_mark(home, "api_ready_ms")
            time.sleep(0.5 if self.smoke else 3.0)  # let the hand-over to the backend's page finish
            span = 1.0 if self.smoke else 30.0
            before, start = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(span)
            used = (cpu_seconds(proc.pid) - before) / (time.monotonic() - start) * 100.0
        finally:
            end_group(proc)
        self.rows.append(Row(name + " (%d s)" % span, "%.3f %% of a core" % used, "none", "", "< 0.1 %",
                             verdict(used < 0.1)))

    # -- table ----------------------------------------------------------------------------------------------
    def print_table(self):
        print_rows(Row("measure", "value", "reference", "ratio", "goal", "met?"), self.rows)
        for title, rows in self.step_tables:
            print()
            print_rows(Cells(title, "since launch", "CPU time", "peak memory", "bare window", "bare CPU", "bare peak"),
                       rows)
        sys.stdout.flush()

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Starts:
    """Where the two programs of a window round live: a folder each for the bare window's home and for the
    product's home and bundle (laid out when first asked for)."""

    def __init__(self, bare_parent, product_parent):
        self.bare_parent, self.product_parent = bare_parent, product_parent
        self.app = None

    def product_app(self):
        if self.app is None:
            self.app = harness.make_bundle(self.product_parent, program=PRODUCT,
                                           knobs={"QUORIX_TEST_EXIT_CODE": "0"})
        return self.app


class FileServer:
    """Serves one file over plain HTTP from the kernel's page cache (sendfile), as a fast local release host."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = "http://127.0.0.1:%d/Havenor.app.tar.gz" % self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            size = os.path.getsize(self.path)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % size)
            with open(self.path, "rb") as f:
                conn.sendfile(f)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.sock.close()


def step_rows(rounds, bare_rounds):
    """One row per start-up step, in the order the product reaches them, with the bare window's step of the same
    name beside it: medians over the rounds of the time since launch, the CPU time and the peak memory."""
    def medians(taken):
        names = {}
        for steps in taken:
            for name, value in steps.items():
                names.setdefault(name, []).append(value)
        return {name: (statistics.median(v[0] for v in values),
                       statistics.median(v[1] for v in values) if values[0][1] is not None else None,
                       statistics.median(v[2] for v in values)) for name, values in names.items()}
    ours, bare = medians(rounds), medians(bare_rounds)
    order = sorted(ours, key=lambda name: ours[name][0])
    order += sorted((name for name in bare if name not in ours), key=lambda name: bare[name][0])
    def cells(step):
        if not step:
            return ["", "", ""]
        return [fmt_ms(step[0] / 1000.0), fmt_ms(step[1] / 1000.0) if step[1] is not None else "", fmt_mib(step[2])]
    return [Cells(name, *cells(ours.get(name)), *cells(bare.get(name))) for name in order]


def print_rows(header, rows):
    rows = [header] + rows
    widths = [max(len(r.cells[i]) for r in rows) for i in range(len(header.cells))]
    for n, r in enumerate(rows):
        print("  ".join(c.ljust(w) for c, w in zip(r.cells, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))


def write_random_file(path, size):
    block = secrets.token_bytes(min(size, 4 * MIB))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            part = block[:size - written]
            f.write(part)
            written += len(part)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="each measure once at tiny sizes; no goals")
    parser.add_argument("--only", action="append", choices=("probe", "quit", "snapshot", "download", "window"), help="run this measure only (repeatable)")
    args = parser.parse_args()
    bench = Bench(args.smoke)
    try:
        for key, name, measure in (("probe", "api_healthy round trip", bench.probe),
                                   ("quit", "quit (SIGTERM) to process end", bench.quit_time),
                                   ("snapshot", "database snapshot", bench.snapshot),
                                   ("download", "package download and check", bench.download),
                                   ("window", "window measures", bench.window)):
            if not args.only or key in args.only:
                bench.run(name, measure)
        bench.print_table()
    finally:
        bench.close()
    for failure in bench.failures:
        print("FAILED " + failure, file=sys.stderr)
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
