"""A program started on a page of a GameServer with a home folder that can
outlive it (so a second start finds its cache), closed the way a player
closes it, and the X probes the player workloads need. Shared by the
player workloads and the soak."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import driver

CLOSE_TIMEOUT = 15.0


def xprobe(build, display, *arguments, timeout=30):
    return subprocess.run([os.path.join(build, "bench", "ossaria_xprobe"), *map(str, arguments)],
                          env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=timeout)


def main_window(build, display, wait=10.0):
    """(id, x, y, width, height) of the display's largest window, once there is one."""
    deadline = time.monotonic() + wait
    while True:
        done = xprobe(build, display, "window")
        if done.returncode == 0 and done.stdout.split():
            return tuple(int(v) for v in done.stdout.split())
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def press(display, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=dict(os.environ, DISPLAY=display),
                   capture_output=True, timeout=10)


class Home:
    """A home folder for one program, kept across its starts until removed."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="ossaria-player-")

    def clear_profile(self):
        for entry in os.listdir(self.path):
            shutil.rmtree(os.path.join(self.path, entry), ignore_errors=True)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Session:
    def __init__(self, make_command, build, display, home, url, extra_env=None):
        self.build, self.display, self.home = build, display, home
        self.command = make_command(build, home.path, url)
        self.env = driver.base_env(display, home.path)
        self.env.update(extra_env or {})
        self.process = None
        self.log = None

    def start(self):
        self.log = open(os.path.join(self.home.path, "output.log"), "ab")
        self.exec_time = time.monotonic()
        self.process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)
        return self.exec_time

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def pids(self):
        return driver.process_tree(self.process.pid, self.process.pid)

    def window(self, wait=10.0):
        return main_window(self.build, self.display, wait)

    def close(self):
        """The window's close button first (WM_DELETE_WINDOW), so that every
        program shuts down as it does for a player and writes its profile out;
        SIGTERM, then SIGKILL, only if it does not go. True if it went."""
        if self.process is None:
            return True
        clean = False
        try:
            pids = self.pids()
            window = main_window(self.build, self.display, wait=1.0) if self.alive() else None
            if window is not None:
                xprobe(self.build, self.display, "close", window[0])
            deadline = time.monotonic() + CLOSE_TIMEOUT
            while time.monotonic() < deadline:
                pids = {p for p in pids | (self.pids() if self.alive() else set()) if os.path.exists(f"/proc/{p}")
                        and not self.zombie(p)}
                if not pids:
                    clean = True
                    break
                time.sleep(0.1)
            if self.alive():
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(driver.STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.process.kill()
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.process.wait()
        finally:
            if self.log:
                self.log.close()
        return clean

    def zombie(self, pid):
        fields = driver.stat_fields(pid)
        if fields is None:
            return True
        if pid == self.process.pid:
            return self.process.poll() is not None
        return fields.get(3) == "Z"


def file_descriptors(pids):
    count = 0
    for pid in pids:
        try:
            count += len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            pass
    return count
