"""Faults under the saved file: crashes while writing, a read-only or full
data folder."""
import os
import random
import signal
import subprocess
import time
import unittest

from harness import LauncherTestCase, wait_until


def ping_pong_pages(first, second):
    """Each server's page connects to the other one as soon as it loads."""
    first.routes["/"] = "<script>fetch('/shown'); window.ipc.postMessage('{other}')</script>"
    second.routes["/"] = "<script>fetch('/shown'); window.ipc.postMessage('{other}')</script>"
    first.others(second)
    second.others(first)


class Faults(LauncherTestCase):
    def mount(self, options):
        """A tmpfs of its own as XDG_DATA_HOME; tests run as root."""
        point = os.path.join(self.home, "data")
        os.makedirs(point, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", point], capture_output=True, text=True)
        if result.returncode != 0:
            self.fail(f"these tests mount a tmpfs and need root: {result.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", point])
        return point

    def test_the_file_stays_whole_when_killed_while_writing(self):
        first, second = self.server(), self.server()
        ping_pong_pages(first, second)
        addresses = {first.origin.encode(), second.origin.encode()}
        rounds = random.Random(7)
        for round_number in range(12):
            launcher = self.launcher()
            if round_number == 0:
                launcher.save(first.origin)
            launcher.start(wait_window=False)
            time.sleep(rounds.uniform(1.0, 2.5))
            launcher.process.send_signal(signal.SIGKILL)
            launcher.process.wait()
            self.assertIn(launcher.saved(), addresses, f"round {round_number}")
        self.assertGreater(len(first.paths()) + len(second.paths()), 12, "the servers were switched often")

    def test_a_read_only_folder_still_connects_and_keeps_the_old_file(self):
        point = self.mount("size=8m")
        first, second = self.server(), self.server({"/": "<script>fetch('/shown')</script>"})
        first.routes["/"] = "<script>window.ipc.postMessage('{other}')</script>"
        first.others(second)
        launcher = self.launcher()
        launcher.save(first.origin)
        subprocess.run(["mount", "-o", "remount,ro", point], check=True)
        launcher.start()
        second.wait_for("/shown")
        self.assertEqual(launcher.saved(), first.origin.encode())

    def test_a_full_disk_still_connects_and_keeps_the_old_file(self):
        point = self.mount("size=1m")
        first, second = self.server(), self.server({"/": "<script>fetch('/shown')</script>"})
        launcher = self.launcher()
        launcher.save(first.origin)
        first.routes["/"] = "<script>fetch('/ready')</script>"
        launcher.start()
        first.wait_for("/ready")
        # Fill what is left, then ask for the other server.
        with open(os.path.join(point, "filler"), "wb") as filler:
            try:
                while True:
                    filler.write(b"\0" * 65536)
                    filler.flush()
            except OSError:
                pass
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        launcher.connect(second.origin)
        second.wait_for("/shown")
        self.assertEqual(launcher.saved(), first.origin.encode())
        self.assertEqual(sorted(n for n in os.listdir(launcher.folder) if n.startswith("server.txt")),
                         ["server.txt"], "no half-written file is left")


if __name__ == "__main__":
    unittest.main()
