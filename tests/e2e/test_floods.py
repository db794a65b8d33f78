"""Floods of page messages and oversized input."""
import os
import shutil
import tempfile
import time
import unittest

from harness import LauncherTestCase, wait_until


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Floods(LauncherTestCase):
    def test_a_burst_of_messages_is_handled_in_order(self):
        other = self.server({"/": "<script>fetch('/shown')</script>"})
        # On its second load the game page posts addresses of its own origin,
        # then one address of another server, which must win. ("change-server"
        # stays out: from the first one on, the setup page alone names the
        # server.)
        game = self.server({"/": (
            "<script>"
            "if (!sessionStorage.loaded) { sessionStorage.loaded = 1; fetch('/ready'); } else {"
            "for (let i = 0; i < 100000; i++) window.ipc.postMessage(location.origin + '/p' + i);"
            "window.ipc.postMessage('{other}/last'); }"
            "</script>"), "/ready": ""})
        game.others(other)
        # In memory, so the flood measures the launcher rather than the disk.
        data = tempfile.mkdtemp(prefix="ossaria-flood-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, data, True)
        launcher = self.launcher(XDG_DATA_HOME=data)
        launcher.folder = os.path.join(data, "ossaria")
        launcher.save(game.origin)
        launcher.start()
        game.wait_for("/ready")
        time.sleep(1)
        baseline = rss_kib(launcher.process.pid)
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        launcher.focus()
        self.display.key("Return")
        other.wait_for("/shown", timeout=500)
        self.assertEqual(launcher.saved(), other.origin.encode())
        self.assertEqual(other.paths().count("/"), 1)
        # Still responsive, and the memory came back down.
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        time.sleep(2)
        self.assertLess(rss_kib(launcher.process.pid), baseline * 2 + 100_000)

    def test_a_ten_mebibyte_message(self):
        game = self.server({"/": "<script>fetch('/shown');"
                                 "if (!sessionStorage.once) { sessionStorage.once = 1;"
                                 "window.ipc.postMessage(location.origin + '/' + 'x'.repeat(10 << 20)); }</script>"})
        launcher = self.launch(game.origin)
        wait_until(lambda: game.paths().count("/shown") == 2, timeout=60, what="the Connect of the long message")
        self.assertEqual(launcher.saved(), game.origin.encode())

    def test_a_ten_mebibyte_saved_file(self):
        game = self.server({"/": "<script>fetch('/shown')</script>"})
        launcher = self.launcher()
        content = ("\n" * 1000 + game.origin + "/" + "x" * (10 << 20) + "\r\n").encode()
        launcher.save(content)
        launcher.start()
        game.wait_for("/shown")
        self.assertEqual(launcher.saved(), content)


if __name__ == "__main__":
    unittest.main()
