"""One start of one program."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from .display import largest_window, xprobe
from .proc import process_tree, read_text, stat_fields
from .settings import CLOSE_TIMEOUT


class Run:
    """A program started in a process session of its own, with a home folder
    that can outlive it (so a second start finds its cache)."""

    def __init__(self, program, build, display, home, url):
        self.program, self.build, self.display, self.home = program, build, display, home
        self.command = program.command(build, home, url)
        env = {k: v for k, v in os.environ.items()
               if k not in ("APPDATA", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display.name, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   LANG="C.UTF-8", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", OSSARIA_DEBUG="1")
        if program.kind in ("launcher", "floor"):
            # Its start-up hops (bench/hops.c), in its own process only.
            env.update(LD_PRELOAD=os.path.join(build, "bench", "ossaria_hops.so"),
                       OSSARIA_HOPS_FILE=os.path.join(home, "hops.log"))
        env.update(program.env)
        self.env, self.process = env, None

    def start(self):
        self.log = open(os.path.join(self.home, "output.log"), "ab")
        self.exec_time = time.monotonic()
        self.process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log, start_new_session=True)
        return self.exec_time

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def pids(self):
        return process_tree(self.process.pid) if self.alive() else set()

    def hops(self):
        """Each start-up step's first CLOCK_MONOTONIC time in ms (bench/hops.c)."""
        found = {}
        for line in (read_text(os.path.join(self.home, "hops.log")) or "").splitlines():
            name, _, ms = line.partition(" ")
            found.setdefault(name, float(ms))
        return found

    def decision(self):
        """The compositing choice the launcher or the floor wrote (OSSARIA_DEBUG)."""
        found = re.findall(r"hardware acceleration: (.+)", read_text(os.path.join(self.home, "output.log")) or "")
        return found[-1] if found else None

    def close(self, politely=False):
        """The window's close button first when `politely` (so that the
        profile is written out as for a player), else SIGTERM; then SIGKILL
        for whatever of the run is left. True if it ended by itself."""
        clean = False
        try:
            pids = self.pids()
            if politely and self.alive():
                window = largest_window(self.build, self.display, wait=1.0)
                if window:
                    xprobe(self.build, self.display, "close", window[0])
            elif self.alive():
                self.process.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + CLOSE_TIMEOUT
            while time.monotonic() < deadline and not clean:
                pids = {p for p in pids | self.pids() if (stat_fields(p) or {3: "Z"})[3] != "Z"}
                clean = not pids and not self.alive()
                time.sleep(0.05)
            for pid in pids | self.pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.process.wait()
        finally:
            self.log.close()
        return clean


class Home:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ossaria-bench-")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
