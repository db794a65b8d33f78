"""First start and the setup page, in the real window."""
import os
import unittest

from harness import LauncherTestCase, SETUP_BACKGROUND, SETUP_BUTTON, SETUP_ERROR, SETUP_PANEL, wait_until
import time


class FirstStart(LauncherTestCase):
    def test_window_and_page(self):
        server = self.server({"/": "game"})
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        self.assertEqual(self.display.geometry(launcher.window), (1280, 800))
        shot = launcher.shot()
        self.assertEqual(shot.pixel(5, 5), SETUP_BACKGROUND)
        self.assertEqual(shot.pixel(1270, 790), SETUP_BACKGROUND)
        self.assertTrue(shot.has_colour(SETUP_PANEL, (440, 300, 840, 500)))
        self.assertTrue(shot.has_colour(SETUP_BUTTON, (440, 300, 840, 600)))
        self.assertFalse(shot.has_colour(SETUP_ERROR), "no error line before a submit")
        self.assertEqual(server.paths(), [])
        self.assertIsNone(launcher.saved())
        self.assertTrue(os.path.isdir(launcher.folder))

        # The window manager cannot shrink it below the minimum.
        self.display.run("xdotool", "windowsize", "--sync", str(launcher.window), "100", "100")
        time.sleep(0.5)
        width, height = self.display.geometry(launcher.window)
        self.assertGreaterEqual(width, 360)
        self.assertGreaterEqual(height, 480)
        self.display.run("xdotool", "windowsize", "--sync", str(launcher.window), "360", "480")
        wait_until(lambda: self.display.geometry(launcher.window) == (360, 480), what="the minimum size")
        # The view follows: the page still fills the smaller window.
        wait_until(lambda: launcher.shot().pixel(355, 475) == SETUP_BACKGROUND, what="the view to follow")

    def test_rejected_texts_show_the_error_and_send_nothing(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        for text in ("", "   ", "https:///x", "https:// host"):
            with self.subTest(text=text):
                # A fresh setup page, without the error line of the last case.
                self.display.key("ctrl+shift+s")
                wait_until(lambda: not launcher.shot().has_colour(SETUP_ERROR), what="a fresh page")
                launcher.connect(text)
                wait_until(lambda: launcher.shot().has_colour(SETUP_ERROR), what="the error line")
                self.assertIsNone(launcher.saved())
        self.assertEqual(launcher.process.poll(), None)

    def test_bare_host_gets_https(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        host = f"127.0.0.1:{self.closed_port()}"
        launcher.connect(host + "/lobby")
        wait_until(lambda: launcher.saved() == f"https://{host}".encode(), what="the saved address")

    def test_connect_saves_the_origin_and_opens_it(self):
        server = self.server({
            "/": "<a id=next href='/next?x=1'>next</a><script>setTimeout(() => next.click(), 200)</script>",
            "/next": "<title>Elsewhere in the game</title><script>fetch('/arrived')</script>",
        })
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        launcher.connect(f"  {server.origin}/some/path?q=1  ")
        server.wait_for("/arrived")
        self.assertEqual(launcher.saved(), server.origin.encode())
        self.assertEqual(server.paths()[:3], ["/", "/next", "/arrived"])
        # Page titles never change the window's.
        self.assertEqual(self.display.windows_named("Ossaria"), [launcher.window])


if __name__ == "__main__":
    unittest.main()
