"""A game's fullscreen: the page asks and the window fills the screen;
leaving it, by the page or by Esc, brings the window back as it was."""
import unittest

from harness import LauncherTestCase, wait_until


def fullscreen_game(shown):
    """F asks for fullscreen (a key press is the user gesture the Fullscreen
    API asks for), X leaves it; the page requests /in, /refused and /out as
    they happen, and `shown` once it runs."""
    return ("<script>"
            "addEventListener('keydown', e => {"
            "  if (e.key === 'f') document.documentElement.requestFullscreen()"
            ".then(() => fetch('/in'), () => fetch('/refused'));"
            "  if (e.key === 'x') document.exitFullscreen();"
            "});"
            "document.addEventListener('fullscreenchange', () => { if (!document.fullscreenElement) fetch('/out'); });"
            f"fetch('{shown}');"
            "</script>")


GAME = fullscreen_game("/ready")


class Fullscreen(LauncherTestCase):
    def test_the_page_fills_the_screen_and_leaving_brings_the_window_back(self):
        game = self.server({"/": GAME, "/ready": "", "/in": "", "/out": "", "/refused": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        before = self.display.geometry(launcher.window)
        self.assertNotEqual(before, (1920, 1200))
        for leave in ("Escape", "x"):
            with self.subTest(leave=leave):
                game.requests.clear()
                launcher.focus()
                self.display.key("f")
                game.wait_for("/in")
                wait_until(lambda: self.display.geometry(launcher.window) == (1920, 1200),
                           what="the window filling the screen")
                self.display.key(leave)
                game.wait_for("/out")
                wait_until(lambda: self.display.geometry(launcher.window) == before, what="the window as it was")
        self.assertNotIn("/refused", game.paths())

    def test_escape_is_the_pages_in_a_fullscreen_the_desktop_chose(self):
        # A game that opens its menu on Escape keeps it when the player made
        # the window fullscreen from the desktop.
        page = "<script>addEventListener('keydown', e => fetch('/key?' + e.key)); fetch('/ready')</script>"
        game = self.server({"/": page, "/ready": "", "/key": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        self.display.run("wmctrl", "-i", "-r", hex(launcher.window), "-b", "add,fullscreen", check=True)
        wait_until(lambda: self.display.geometry(launcher.window) == (1920, 1200), what="the window in fullscreen")
        launcher.focus()
        self.display.key("Escape")
        wait_until(lambda: "Escape" in game.queries("/key"), what="the page to see Escape")
        self.assertEqual(self.display.geometry(launcher.window), (1920, 1200), "the desktop's fullscreen stays")


if __name__ == "__main__":
    unittest.main()
