"""Runs programs on a private X display: Xvfb on a free display number (chosen by Xvfb itself through -displayfd),
optionally the openbox window manager and a tray: the trayer panel for XEmbed icons, or a private session bus with
an xfce4-panel that hosts StatusNotifier items; xdotool drives the pointer and keys."""

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "default")
PROBE = os.path.join(BUILD, "tests", "gui", "gtk_backend_probe")
ARTIFACTS = os.path.join(BUILD, "gui-artifacts")
WAIT = 60.0

# One dark panel along the top edge holding only the status tray, which hosts StatusNotifier items.
STATUS_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

# A session bus that activates only the panel's settings store, so that nothing else it could start outlives a test.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
SESSION_SERVICES = ["org.xfce.Xfconf.service"]


def wait_for(condition, timeout=WAIT, interval=0.1, what="condition"):
    """Polls until condition() returns something true; returns it, or fails after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Display:
    """An Xvfb server with its own display number, torn down with everything started on it."""

    def __init__(self, width=1600, height=1200, window_manager=True):
        self.tmp = tempfile.mkdtemp(prefix="havenor-gui-")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.name
        self.env["HOME"] = os.path.join(self.tmp, "home")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "home", ".config")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "home", ".cache")
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["TMPDIR"] = os.path.join(self.tmp, "tmp")
        self.env["GDK_BACKEND"] = "x11"
        # No session bus unless a test starts its own: without one the tray falls back to an XEmbed icon.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        for d in ("home", "runtime", "tmp"):
            os.makedirs(os.path.join(self.tmp, d), mode=0o700, exist_ok=True)
        self.helpers = []
        if window_manager:
            self.start_helper(["openbox", "--sm-disable"])
            wait_for(self.window_manager_running, what="openbox")

    def start_helper(self, argv):
        process = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(process)
        return process

    def start_tray_panel(self):
        """A trayer panel at the top right that hosts XEmbed tray icons. A panel that maps while the window
        manager is still settling can stay hidden: such a panel is replaced."""
        argv = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                "--height", "32"]
        for attempt in range(4):
            panel = self.start_helper(argv)
            try:
                return wait_for(lambda: self.search_visible("--class", "trayer"), timeout=15,
                                what="the trayer panel")
            except AssertionError:
                panel.kill()
                panel.wait()
        raise AssertionError("the trayer panel never showed")

    def start_session_bus(self):
        """A private session bus for this display's programs; its address goes into the environment."""
        services = os.path.join(self.tmp, "bus-services")
        os.makedirs(services)
        for name in SESSION_SERVICES:
            shutil.copyfile(os.path.join("/usr/share/dbus-1/services", name), os.path.join(services, name))
        config = os.path.join(self.tmp, "session-bus.conf")
        with open(config, "w") as out:
            out.write(SESSION_BUS_CONFIG % (self.env["XDG_RUNTIME_DIR"], services))
        read_fd, write_fd = os.pipe()
        self.helpers.append(subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_fd],
            env=self.env, pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_status_panel(self, height=32):
        """A session bus and a dark xfce4-panel along the top edge whose status tray hosts StatusNotifier items;
        returns the panel's (x, y, width, height) once the tray watches for items."""
        self.start_session_bus()
        channels = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as out:
            out.write(STATUS_PANEL_CONFIG % height)
        self.start_helper(["xfce4-panel", "--disable-wm-check"])
        # The watcher's name comes before the tray registers as its host; an item made in between takes the XEmbed
        # fallback for good, so the panel counts as up once a host is registered.
        wait_for(lambda: self.status_items() is not None, what="the status tray's watcher")
        wait_for(self.status_host_registered, what="the status tray to register as host")
        panel = self.find_window("--class", "Xfce4-panel")
        return self.geometry(panel)

    def watcher_property(self, name):
        """The reply text of a property of the StatusNotifier watcher on the session bus, or None while there is no
        watcher."""
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
             "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
             "string:" + name], env=self.env, capture_output=True, text=True, timeout=WAIT)
        return result.stdout if result.returncode == 0 else None

    def status_host_registered(self):
        return "boolean true" in (self.watcher_property("IsStatusNotifierHostRegistered") or "")

    def status_items(self):
        """The items registered with the StatusNotifier watcher on the session bus, or None while there is none."""
        reply = self.watcher_property("RegisteredStatusNotifierItems")
        return None if reply is None else re.findall(r'string "([^"]*)"', reply)

    def window_manager_running(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def run(self, argv, check=True, timeout=WAIT):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (argv, result.stderr))
        return result.stdout

    def find_window(self, *criteria, timeout=WAIT):
        """The first visible window matching xdotool search criteria, waiting for it."""
        return wait_for(lambda: (self.search_visible(*criteria) or [None])[0],
                        timeout=timeout, what="a window matching %s" % (criteria,))

    def search_visible(self, *criteria):
        """The visible windows matching xdotool search criteria now, possibly none; a search that trips over a window
        going away (an X error on standard error) is asked again."""
        def search():
            result = subprocess.run(["xdotool", "search", "--onlyvisible"] + [str(c) for c in criteria], env=self.env,
                                    capture_output=True, text=True, timeout=WAIT)
            return None if result.stderr.strip() else (result.stdout.split(),)
        return wait_for(search, what="a window search")[0]

    def xdotool(self, *args, check=True):
        return self.run(["xdotool"] + [str(a) for a in args], check=check)

    def visible_windows(self):
        """Every mapped window."""
        return set(self.search_visible("--name", ""))

    def viewable(self, window):
        """Whether the window is mapped and shown; a window that is gone is not."""
        result = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True,
                                timeout=WAIT)
        return result.returncode == 0 and "IsViewable" in result.stdout

    def window_type(self, window):
        return self.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], check=False)

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def grab(self):
        """A screenshot of the whole screen in this display's own folder; returns its path."""
        self.grabs = getattr(self, "grabs", 0) + 1
        path = os.path.join(self.tmp, "screen-%d.png" % self.grabs)
        self.run(["import", "-window", "root", path])
        return path

    def screenshot(self, name):
        """Keeps a screenshot as a test artifact under the build folder; returns the path of the grab."""
        path = self.grab()
        os.makedirs(ARTIFACTS, exist_ok=True)
        tmp = os.path.join(ARTIFACTS, ".%s-%d.png" % (name, os.getpid()))
        shutil.copyfile(path, tmp)
        os.replace(tmp, os.path.join(ARTIFACTS, name + ".png"))
        return path

    def image(self, png):
        """A saved screenshot as an Image."""
        data = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                              timeout=WAIT).stdout
        return Image(data)

    def close(self):
        for process in reversed(self.helpers):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.xvfb.terminate()
        try:
            self.xvfb.wait(10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Image:
    """The pixels of a binary PPM picture."""

    def __init__(self, ppm):
        fields = []
        at = 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace():
                at += 1
            start = at
            while not ppm[at:at + 1].isspace():
                at += 1
            fields.append(ppm[start:at])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit PPM picture")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[at + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def run_length(self, x, y, dx, dy, colour, tolerance=8):
        """How many pixels from (x, y) in steps of (dx, dy) have this colour."""
        count = 0
        while 0 <= x < self.width and 0 <= y < self.height and close(self.pixel(x, y), colour, tolerance):
            count += 1
            x += dx
            y += dy
        return count


def close(a, b, tolerance=8):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Probe:
    """The GTK backend probe on a display: its output lines are collected, commands go to its standard input."""

    def __init__(self, display, *args):
        self.display = display
        self.process = subprocess.Popen([PROBE] + list(args), env=display.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, self.lines), daemon=True),
                        threading.Thread(target=self._read, args=(self.process.stderr, self.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def output(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, pattern, timeout=WAIT):
        """Waits for an output line matching the regular expression; returns the match."""
        regex = re.compile(pattern)

        def found():
            for line in self.output():
                m = regex.search(line)
                if m:
                    return m
            return None
        try:
            return wait_for(found, timeout, what="line %r" % pattern)
        except AssertionError:
            raise AssertionError("no line %r in %r (stderr %r)" % (pattern, self.output(), self.stderr[-20:]))

    def window_id(self):
        """The id of the mapped main window, waiting until it is there."""
        return self.display.find_window("--name", "^Havenor$")

    def geometry(self, window):
        return self.display.geometry(window)

    def wait_exit(self, timeout=WAIT):
        return self.process.wait(timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self.readers:
            reader.join(10)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass


class GuiTestCase(unittest.TestCase):
    """One display per test, with openbox unless the class says otherwise."""

    window_manager = True

    def setUp(self):
        self.display = Display(window_manager=self.window_manager)
        self.addCleanup(self.display.close)

    def probe(self, *args):
        probe = Probe(self.display, *args)
        self.addCleanup(probe.close)
        return probe
