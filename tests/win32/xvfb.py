"""An X display of a test's own, on a number the server picks itself."""
import os
import shutil
import subprocess
import sys

SCREEN = "2560x1600x24"


def require(tool):
    path = shutil.which(tool)
    if path is None:
        sys.exit(f"'{tool}' is missing: run scripts/setup-debian windows")
    return path


class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            [require("Xvfb"), "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            while not number.endswith(b"\n"):
                chunk = announced.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            sys.exit("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
