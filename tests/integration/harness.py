"""Runs the real program as a process: a bundle laid out as the build lays out the product's, in a temporary
folder, a temporary HOME, the usual PATH, the stand-in backend, and the display-less backend's control channel to
drive tray, window and dialogs."""

import json
import os
import plistlib
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "default")
SOURCE = os.environ.get("HAVENOR_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
TEST_PROGRAM = os.path.join(BUILD, "src", "havenor-desktop-test")
STANDIN = os.path.join(BUILD, "tools", "quorix-api", "quorix-api")
# The test program in the bundle layout of the product: copy tool, stand-in backend, icons and Info.plist.
TEST_BUNDLE = os.path.join(BUILD, "test-bundle", "Havenor.app")
# The search path a user's session has: no folder of the build, so no copy tool but the bundle's own.
PLAIN_PATH = "/usr/local/bin:/usr/bin:/bin"
RESTART_EXIT_CODE = 2147483647


def free_port():
    """A port below the kernel's ephemeral range, so no port-0 bind or outgoing connection can take it meanwhile."""
    while True:
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port


def read_head(conn):
    """Reads a request up to the blank line after its head; None when the peer stopped sending before it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def install_file(src, dst, mode=0o755):
    """Copies to a temporary name and renames into place: a running executable is never written to."""
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    tmp = dst + ".tmp-%d" % os.getpid()
    shutil.copyfile(src, tmp)
    os.chmod(tmp, mode)
    os.replace(tmp, dst)


def write_text(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp-%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def make_bundle(parent, version=None, knobs=None, backend=True, program=TEST_PROGRAM, executable="havenor-desktop"):
    """Lays out Havenor.app under parent/Applications as the build's test bundle, around `program`; returns its
    path. `version` goes into Info.plist and into Resources/havenor-test-version, which tells bundles apart."""
    app = os.path.join(parent, "Applications", "Havenor.app")
    contents = os.path.join(app, "Contents")
    own = {"Info.plist", os.path.join("MacOS", "havenor-desktop")}
    for folder, _, names in os.walk(os.path.join(TEST_BUNDLE, "Contents")):
        for name in names:
            source = os.path.join(folder, name)
            rel = os.path.relpath(source, os.path.join(TEST_BUNDLE, "Contents"))
            if rel in own or (not backend and rel.startswith("Resources" + os.sep + "quorix-api" + os.sep)):
                continue
            install_file(source, os.path.join(contents, rel), stat.S_IMODE(os.stat(source).st_mode))
    install_file(program, os.path.join(contents, "MacOS", executable))
    with open(os.path.join(TEST_BUNDLE, "Contents", "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    info["CFBundleExecutable"] = executable
    if version:
        info["CFBundleShortVersionString"] = info["CFBundleVersion"] = version
        write_text(os.path.join(contents, "Resources", "havenor-test-version"), version)
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump(info, f)
    if backend and knobs:
        set_knobs(app, knobs)
    return app


def snapshot(root):
    """Every entry below root: kind, mode bits, modification time in nanoseconds, and content or link target; two
    trees are identical when their snapshots are equal."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(path), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode), st.st_mtime_ns)
            else:
                with open(path, "rb") as f:
                    out[rel] = ("file", stat.S_IMODE(st.st_mode), st.st_mtime_ns, f.read())
    st = os.lstat(root)
    out["."] = ("dir", stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return out


def set_knobs(app, knobs):
    lines = "".join("%s=%s\n" % (k, v) for k, v in knobs.items())
    write_text(os.path.join(app, "Contents", "Resources", "quorix-api", "quorix-api.knobs"), lines)


def stalling_copy_tool(folder):
    """A PATH whose `ditto` copies part of the tree, leaves DST.copying to say so, and then waits to be killed."""
    write_text(os.path.join(folder, "ditto"),
               '#!/bin/sh\nmkdir -p "$2/Contents"\ncp "$1/Contents/Info.plist" "$2/Contents/"\n'
               'touch "$2.copying"\nexec sleep 600\n', 0o755)
    return folder + os.pathsep + PLAIN_PATH


def bundle_executable(app, executable="havenor-desktop"):
    return os.path.join(app, "Contents", "MacOS", executable)


class Stream:
    """Collects a pipe's lines on a thread so tests can wait for a line without blocking the program."""

    def __init__(self, pipe):
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def text(self):
        with self._cond:
            return "\n".join(self.lines)

    def wait_for(self, pattern, timeout=30):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if regex.search(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._closed:
                    raise AssertionError("no line matching %r; got:\n%s" % (pattern, "\n".join(self.lines)))
                self._cond.wait(min(remaining, 0.5))

    def join(self, timeout=10):
        self._thread.join(timeout)


class Program:
    """The program started from a bundle, in a session of its own so the backend and relaunches can be cleaned up."""

    def __init__(self, app, home, env=None, port=None, control=True, args=()):
        self.app = app
        self.home = home
        self.port = port or free_port()
        self.control_path = os.path.join(home, ".control-%d.sock" % self.port) if control else None
        full_env = {
            "PATH": PLAIN_PATH,
            "HAVENOR_API_PORT": str(self.port),
            "LANG": "C.UTF-8",
        }
        if home is not None:
            full_env["HOME"] = home
        if self.control_path:
            full_env["HAVENOR_TEST_CONTROL"] = self.control_path
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        self.env = full_env
        self.proc = subprocess.Popen([bundle_executable(app), *args], env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.pgid = self.proc.pid
        self.out = Stream(self.proc.stdout)
        self.err = Stream(self.proc.stderr)

    # -- control channel --------------------------------------------------------------------------------------
    def control(self, op, timeout=20, **fields):
        """Sends one request and returns the reply; None when the program ended before it replied (a quit, say)."""
        return self.control_line(json.dumps(dict(op=op, **fields)).encode(), timeout)

    def control_line(self, line, timeout=20):
        """Sends one request line as given. Only connecting is retried: a request that was sent is never sent
        again."""
        deadline = time.monotonic() + timeout
        request = line + b"\n"
        while True:
            s = socket.socket(socket.AF_UNIX)
            try:
                s.settimeout(timeout)
                try:
                    s.connect(self.control_path)
                except (FileNotFoundError, ConnectionRefusedError):
                    if time.monotonic() > deadline or self.proc.poll() is not None:
                        raise
                    time.sleep(0.05)
                    continue
                data = b""
                try:
                    s.sendall(request)
                    while not data.endswith(b"\n"):
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return json.loads(data) if data.endswith(b"\n") else None
            finally:
                s.close()

    def state(self):
        return self.control("state")

    def wait_until(self, predicate, timeout=30, what="condition"):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.state()
            if predicate(last):
                return last
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; last state: %s\nstdout:\n%s\nstderr:\n%s"
                             % (what, last, self.out.text(), self.err.text()))

    def wait_for_tray(self, timeout=30):
        return self.wait_until(lambda s: s.get("tray") is not None, timeout, "the tray")

    def wait_for_dialog(self, title, count=1, timeout=30):
        state = self.wait_until(
            lambda s: len([d for d in s["dialogs"] if d["title"] == title]) >= count, timeout, "dialog %r" % title)
        return [d for d in state["dialogs"] if d["title"] == title][count - 1]

    def tray(self, item_id):
        return self.control("tray", id=item_id)

    def answer(self, dialog_id, answer, label=None):
        fields = {"id": dialog_id, "answer": answer}
        if label is not None:
            fields["label"] = label
        return self.control("answer", **fields)

    # -- process ----------------------------------------------------------------------------------------------
    def wait(self, timeout=30):
        code = self.proc.wait(timeout)
        # A process left in the group (a child tool, a relaunch) may still hold the pipes; they close at clean-up.
        self.out.join(5)
        self.err.join(5)
        return code

    def signal(self, sig):
        self.proc.send_signal(sig)

    def kill_all(self):
        try:
            os.killpg(self.pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        for stream, pipe in ((self.out, self.proc.stdout), (self.err, self.proc.stderr)):
            stream.join(5)
            if not pipe.closed and not stream._thread.is_alive():
                pipe.close()


def read_json(path):
    """The file's JSON, or None while it is missing or half written."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def alive(pid):
    """Whether the process runs (a zombie does not count)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def pids_in_group(pgid):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) == pgid and fields[0] != "Z":
                pids.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return pids


class HavenorTest(unittest.TestCase):
    """A temporary folder per test holding HOME and the bundle; every process a test started is ended after it."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="havenor-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.kill_all()
        # Read-only folders (as releases hold them) must take removals again; an ordinary user needs that.
        for root, dirs, _ in os.walk(self.tmp):
            for name in dirs:
                path = os.path.join(root, name)
                try:
                    if not os.path.islink(path):
                        os.chmod(path, 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def bundle(self, **kwargs):
        return make_bundle(self.tmp, **kwargs)

    def start(self, app=None, **kwargs):
        kwargs.setdefault("home", self.home)
        p = Program(app or self.bundle(), **kwargs)
        self.programs.append(p)
        return p

    def app_support(self, *parts):
        return os.path.join(self.home, "Library", "Application Support", "Havenor", *parts)

    def wait_for(self, predicate, timeout=30, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)


def main():
    unittest.main(verbosity=2)
