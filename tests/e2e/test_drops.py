"""Links dropped on the window from another program: the top level stays on
the game or the setup page, nothing of the link runs and nothing is
requested; a page's own drop handler still gets what is dropped."""
import os
import subprocess
import time
import unittest

from harness import LauncherTestCase, wait_until

SYSTEM_PYTHON = "/usr/bin/python3"
DRAG_SOURCE = os.path.join(os.path.dirname(__file__), "..", "support", "drag_source.py")
# Where the source window goes: beside the launcher's 1280x800 window.
SOURCE_AT = (1600, 900)
# On the setup page in its 1280x800 window: beside the form, and its field.
SETUP_BACKGROUND_AT = (200, 200)
SETUP_FIELD_AT = (640, 382)
# A page's heartbeat: the same document keeps sending the same number.
GAME = ("<title>Game</title><body style='background:#00ff00'><script>"
        "const me = Math.random(); setInterval(() => fetch('/beat?' + me), 150)</script>")
# The page's own drop handling, as a game that takes dropped files has it.
DROP_GAME = GAME + ("<script>addEventListener('dragover', e => e.preventDefault());"
                    "addEventListener('drop', e => { e.preventDefault();"
                    " const files = [...e.dataTransfer.files].map(f => f.name).join();"
                    " fetch('/dropped?' + encodeURIComponent(files + '|' + e.dataTransfer.getData('text/uri-list')));"
                    "});</script>")


def links(game, other, file_uri):
    """The links a player could drop, each with what must not happen: a
    request on the game or the other server."""
    return {
        "data": f"data:text/html,<script>fetch('{game.origin}/ran');fetch('{other.origin}/ran')</script>",
        "about:blank": "about:blank",
        "javascript": f"javascript:fetch('{game.origin}/ran');fetch('{other.origin}/ran');void 0",
        "another server": f"{other.origin}/ran",
        "file": file_uri,
    }


class Drops(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.dropped_file = os.path.join(self.home, "level.txt")
        with open(self.dropped_file, "w") as file:
            file.write("a level")

    def drag(self, launcher, uri, at=(640, 400)):
        """Drags `uri` from another program's window to `at` in the launcher's window, the middle unless told."""
        source = subprocess.Popen([SYSTEM_PYTHON, DRAG_SOURCE, uri, str(SOURCE_AT[0]), str(SOURCE_AT[1])],
                                  env=self.display.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(source.stdout.readline().strip(), b"ready", "the drag source did not start")
            window = wait_until(lambda: self.display.windows_named("drag source"), what="the drag source")[0]
            geometry = self.display.run("xdotool", "getwindowgeometry", "--shell", str(window), check=True).stdout
            fields = dict(line.split("=", 1) for line in geometry.split())
            sx, sy = int(fields["X"]) + 80, int(fields["Y"]) + 60
            geometry = self.display.run("xdotool", "getwindowgeometry", "--shell", str(launcher.window),
                                        check=True).stdout
            fields = dict(line.split("=", 1) for line in geometry.split())
            tx, ty = int(fields["X"]) + at[0], int(fields["Y"]) + at[1]
            steps = [("mousemove", sx, sy), ("mousedown", 1), ("mousemove", sx + 10, sy + 10),
                     ("mousemove", sx + 30, sy + 30), ("mousemove", (sx + tx) // 2, (sy + ty) // 2),
                     ("mousemove", tx, ty), ("mousemove", tx + 5, ty + 5), ("mousemove", tx, ty)]
            for step in steps:
                self.display.run("xdotool", *map(str, step), check=True)
                time.sleep(0.15)
            time.sleep(0.3)
            self.display.run("xdotool", "mouseup", "1", check=True)
            time.sleep(0.5)
        finally:
            source.terminate()
            source.wait(5)
            source.stdout.close()

    def assert_game_stays(self, launcher, game):
        """The same document goes on beating and was never loaded again."""
        beats = set(game.queries("/beat"))
        self.assertEqual(len(beats), 1, "another document of the game came")
        count = len(game.queries("/beat"))
        wait_until(lambda: len(game.queries("/beat")) > count + 3, what="the game's beat after the drop")
        self.assertEqual(set(game.queries("/beat")), beats, "the game page was replaced")
        self.assertEqual(game.paths().count("/"), 1, "the game page was loaded again")
        self.assertEqual(launcher.shot().pixel(640, 400), (0, 255, 0))

    def test_dropped_links_leave_the_game_where_it_is(self):
        other = self.server({"/ran": "ran"})
        game = self.server({"/": GAME, "/beat": "", "/ran": "ran"})
        launcher = self.launch(game.origin)
        game.wait_for("/beat")
        for name, uri in links(game, other, "file://" + self.dropped_file).items():
            with self.subTest(name):
                self.drag(launcher, uri)
                time.sleep(1)
                self.assert_game_stays(launcher, game)
                self.assertNotIn("/ran", game.paths())
                self.assertEqual(other.paths(), [])
                self.assertEqual(launcher.saved(), game.origin.encode())
        self.assertEqual(launcher.stderr(), "")

    def test_dropped_links_leave_the_setup_page_where_it_is(self):
        other = self.server({"/ran": "ran"})
        game = self.server({"/": GAME, "/beat": "", "/ran": "ran"})
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        for name, uri in links(game, other, "file://" + self.dropped_file).items():
            for place, at in (("the page", SETUP_BACKGROUND_AT), ("the field", SETUP_FIELD_AT)):
                with self.subTest(name, onto=place):
                    self.drag(launcher, uri, at)
                    time.sleep(1)
                    self.assertTrue(launcher.shows_setup_page(), "the setup page was replaced")
                    self.assertEqual(game.paths(), [])
                    self.assertEqual(other.paths(), [])
        # Still the launcher's working page, whose field takes a dropped
        # address as a browser's does.
        launcher.focus()
        self.display.key("ctrl+a", "BackSpace")
        self.drag(launcher, game.origin, SETUP_FIELD_AT)
        self.display.key("Return")
        game.wait_for("/beat")
        self.assertEqual(launcher.saved(), game.origin.encode())
        self.assertEqual(launcher.stderr(), "")

    def test_a_page_that_takes_drops_still_gets_them(self):
        other = self.server({"/ran": "ran"})
        game = self.server({"/": DROP_GAME, "/beat": "", "/dropped": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/beat")
        # The link as the page's handler reads it; a file only reaches the
        # handler: WebKitGTK 2.50 gives it neither the file nor its URI from
        # this drag, with or without the launcher's scripts.
        cases = {"a link": (f"{other.origin}/ran", f"|{other.origin}/ran"),
                 "a file": ("file://" + self.dropped_file, None)}
        for name, (uri, seen) in cases.items():
            with self.subTest(name):
                reports = len(game.queries("/dropped"))
                self.drag(launcher, uri)
                wait_until(lambda: len(game.queries("/dropped")) > reports, what="the page's drop handler")
                if seen is not None:
                    self.assertEqual(game.queries("/dropped")[-1].strip(), seen)
                self.assert_game_stays(launcher, game)
                self.assertEqual(other.paths(), [])

if __name__ == "__main__":
    unittest.main()
