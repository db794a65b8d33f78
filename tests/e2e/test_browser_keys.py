"""The browser's own keys, which WebView2 has and the launcher turns off
(AreBrowserAcceleratorKeysEnabled): in WebKitGTK's view none of them does
anything of its own. Each reaches the page; none reloads it, goes back,
prints or finds."""
import unittest

from harness import LauncherTestCase, wait_until

# xdotool's names, and the KeyboardEvent.key the page reports for each.
BROWSER_KEYS = [("F5", "F5"), ("ctrl+r", "r"), ("alt+Left", "ArrowLeft"), ("ctrl+p", "p"), ("ctrl+f", "f"),
                ("F3", "F3"), ("F12", "F12"), ("ctrl+shift+i", "I"), ("BackSpace", "Backspace")]


class BrowserKeys(LauncherTestCase):
    def test_each_goes_to_the_page_and_does_nothing_else(self):
        server = self.server({
            # A page in the history first, for the back keys to go to.
            "/": "<script>addEventListener('load', () => setTimeout(() => location = '/game', 0))</script>",
            # Each report names the document it came from.
            "/game": "<title>Game</title><script>const page = Math.random();"
                     "addEventListener('keydown', e => fetch('/key?' + page + ' ' + encodeURIComponent(e.key)));"
                     "fetch('/shown')</script>",
        })
        launcher = self.launch(server.origin)
        server.wait_for("/shown")
        launcher.focus()
        def keys_seen():
            return [query.split(" ", 1) for query in server.queries("/key")]

        for keys, reported in BROWSER_KEYS + [("x", "x")]:
            self.display.key(keys)
            wait_until(lambda: reported in [key for _, key in keys_seen()], what=f"{keys} at the page")
        self.assertEqual(len({page for page, _ in keys_seen()}), 1, "the keys reached more than one document")
        self.assertEqual(server.paths().count("/game"), 1, "the page was loaded again")
        self.assertEqual(server.paths().count("/"), 1, "the view went back")
        self.assertEqual(launcher.dialogs(), {}, "a print or find dialog opened")


if __name__ == "__main__":
    unittest.main()
