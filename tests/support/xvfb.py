"""An X display of its own for a test or a benchmark: Xvfb listens on the
first free number and writes it back through -displayfd (Xserver(1)), so
displays started side by side never race for a number, and the number
arrives once the server listens on it.

    with Display(width=1920, height=1200, dpi=96) as display:
        subprocess.run(command, env=display.env())
        display.key("ctrl+shift+s")
"""
import os
import select
import shutil
import subprocess
import time

import processes

START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0


class Display:
    """`dpi=None` leaves the server's own resolution."""

    def __init__(self, width=1920, height=1200, dpi=96):
        server = shutil.which("Xvfb")
        if server is None:
            raise RuntimeError("Xvfb is missing: run scripts/setup-debian test")
        command = [server, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"]
        if dpi is not None:
            command += ["-dpi", str(dpi)]
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(command + ["-displayfd", str(write_end)], pass_fds=(write_end,),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = self._announced(read_end)
        finally:
            os.close(read_end)
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    @staticmethod
    def _announced(pipe):
        """The number Xvfb writes, one line; empty if it ends or stays silent."""
        text = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                return ""
            chunk = os.read(pipe, 16)
            if not chunk:
                break
            text += chunk
        return text.decode().strip()

    def env(self, **extra):
        """This process's environment, on this display."""
        environment = dict(os.environ, DISPLAY=self.name)
        environment.pop("WAYLAND_DISPLAY", None)
        environment.update(extra)
        return environment

    def run(self, *command, check=False, timeout=None):
        """A command on this display, its output kept as text."""
        return subprocess.run(command, env=self.env(), capture_output=True, text=True, check=check,
                              timeout=timeout)

    def key(self, *keys, check=True, timeout=None):
        """Keys as xdotool names them ("ctrl+shift+s", "Return"), to the
        focused window, with no modifier of an earlier press held."""
        return self.run("xdotool", "key", "--clearmodifiers", *keys, check=check, timeout=timeout)

    def stop(self):
        processes.end(self.server, STOP_TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
