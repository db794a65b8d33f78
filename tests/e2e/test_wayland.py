"""The launcher on a Wayland desktop (GTK's Wayland backend, no X at all):
the player's path, the window as the compositor sees it, its end, the
output's scale, and the stop when no display answers."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

import harness
import wayland
from harness import LAUNCHER, LauncherTestCase, Screenshot, wait_until
from test_fullscreen import fullscreen_game

ASSETS = os.path.join(os.path.dirname(__file__), "..", "..", "assets")
GAME = "<title>Game</title><input id=chat autofocus><script>fetch('/shown')</script>"
# A page that keeps every key to itself before anything else hears it.
KEY_STOPPER = ("<script>for (const type of ['keydown', 'keypress', 'keyup'])"
               "  addEventListener(type, e => { e.stopImmediatePropagation(); e.preventDefault(); }, true);"
               "fetch('/shown')</script>")
FULLSCREEN_GAME = fullscreen_game("/shown")
# Text and hairlines, still: what a page at the wrong scale shows blurred.
STILL_PAGE = ("<body style='margin:0;background:#fff;color:#000;font:15px sans-serif'>"
              + "<p>" + "Ossaria sharp text, 0123456789. " * 40 + "</p>"
              + "<div style='height:200px;background:repeating-linear-gradient(90deg,#000 0 1px,#fff 1px 3px)'></div>"
              "<script>const report = () => fetch('/scale?' + devicePixelRatio);"
              "report(); matchMedia('(resolution: 2dppx)').addEventListener('change', report);</script>")

# The sandboxed page's GDK asks the desktop's settings portal, taking WebKit's
# /.flatpak-info for Flatpak (GTK 3's gdk_should_use_portal), and warns where
# there is none, as on this desktop; a player's desktop has one. The engine's
# line, never the launcher's.
PORTAL_WARNING = re.compile(r"^\n?\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [0-9:.]+: "
                            r"(Settings portal not found|Failed to read portal settings): .*\n", re.M)


class WaylandLauncher(harness.Launcher):
    """A launcher whose window is a node of sway's tree."""

    def own_stderr(self):
        """Standard error less the sandboxed page's warning that the desktop has no settings portal."""
        return PORTAL_WARNING.sub("", self.stderr())

    def start(self, wait_window=True):
        self.stderr_path = tempfile.mktemp(prefix="ossaria-stderr-", dir=self.home)
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([LAUNCHER], env=self.env(), stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        if wait_window:
            self.window = wait_until(self.find_window, what="the launcher window")["id"]
            self.focus()
        return self

    def find_window(self):
        if self.process.poll() is not None:
            raise AssertionError(f"launcher exited with {self.process.returncode}: {self.stderr()}")
        return next((w for w in self.display.windows() if w["pid"] == self.process.pid and w["name"] == "Ossaria"),
                    None)

    def node(self):
        return next(w for w in self.display.windows() if w["id"] == self.window)

    def size(self):
        rect = self.node()["rect"]
        return rect["width"], rect["height"]

    def focus(self):
        self.display.msg(f"[con_id={self.window}]", "focus")
        wait_until(lambda: self.node()["focused"], what="the launcher focused")

    def shot(self):
        return Screenshot(*self.display.screenshot(self.node()["rect"]))


class NoClassDisplay(LauncherTestCase):
    """No display shared by the class: each test makes its own, or none."""

    @classmethod
    def setUpClass(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        pass


class WaylandTestCase(LauncherTestCase):
    """One desktop for the class, as the X tests have one display."""
    SCALE = 1

    @classmethod
    def setUpClass(cls):
        cls.display = wayland.Desktop(scale=cls.SCALE)

    def launcher(self, **env):
        launcher = WaylandLauncher(self.display, self.home, env)
        self.launchers.append(launcher)
        return launcher


class PlayerPath(WaylandTestCase):
    def test_first_start_connect_and_the_shortcut(self):
        server = self.server({"/": GAME})
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        launcher.connect(server.origin)
        server.wait_for("/shown")
        self.assertEqual(launcher.saved(), server.origin.encode())

    def test_the_shortcut_from_any_page(self):
        for name, page, first in [("a game page", GAME, None), ("a page that stops keys", KEY_STOPPER, None),
                                  ("a page in fullscreen", FULLSCREEN_GAME, "f")]:
            with self.subTest(name):
                self.fresh()
                server = self.server({"/": page, "/in": ""})
                launcher = self.launch(server.origin)
                server.wait_for("/shown")
                if first:
                    self.display.key(first)
                    server.wait_for("/in")
                    wait_until(lambda: launcher.node()["fullscreen_mode"] == 1, what="the window fullscreen")
                self.display.key("ctrl+shift+s")
                launcher.wait_setup_page()
                launcher.focus()
                self.display.key("Return")
                wait_until(lambda: server.paths().count("/shown") == 2, what="the game page again")

    def test_a_display_named_by_its_full_path(self):
        # libwayland takes a full path in WAYLAND_DISPLAY, a socket outside the
        # runtime folder; the sandboxed page must reach it too.
        server = self.server({"/": GAME})
        self.launch(server.origin, WAYLAND_DISPLAY=self.display.socket)
        server.wait_for("/shown")

    def test_fullscreen_in_and_out(self):
        game = self.server({"/": FULLSCREEN_GAME, "/in": "", "/out": "", "/refused": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/shown")
        output = self.display.output()["rect"]
        for leave in ("Escape", "x"):
            with self.subTest(leave=leave):
                game.requests.clear()
                launcher.focus()
                self.display.key("f")
                game.wait_for("/in")
                wait_until(lambda: launcher.node()["fullscreen_mode"] == 1
                           and launcher.size() == (output["width"], output["height"]), what="the window fullscreen")
                self.display.key(leave)
                game.wait_for("/out")
                wait_until(lambda: launcher.node()["fullscreen_mode"] == 0 and launcher.size() == (1280, 800),
                           what="the window as it was")
        self.assertNotIn("/refused", game.paths())

    def test_the_window_as_the_compositor_sees_it(self):
        launcher = self.launcher().start()
        node = launcher.node()
        self.assertEqual(node["name"], "Ossaria")
        # The desktop entry of that name gives the window its icon and its place.
        self.assertTrue(os.path.exists(os.path.join(ASSETS, node["app_id"] + ".desktop")), node["app_id"])
        self.assertEqual(node["app_id"], "net.ossaria.Launcher")
        self.assertEqual(launcher.size(), (1280, 800))
        self.display.msg(f"[con_id={launcher.window}]", "resize", "set", "100", "100")
        wait_until(lambda: launcher.size() != (1280, 800), what="the resize")
        width, height = launcher.size()
        self.assertGreaterEqual(width, 360)
        self.assertGreaterEqual(height, 480)

    def test_close_requests_end_with_status_zero(self):
        for name, close in [("the compositor's close", lambda l: self.display.msg(f"[con_id={l.window}]", "kill")),
                            ("SIGTERM", lambda l: l.process.send_signal(signal.SIGTERM))]:
            with self.subTest(name):
                launcher = self.launcher().start()
                launcher.wait_setup_page()
                close(launcher)
                self.assertEqual(launcher.wait(), 0)
                self.assertEqual(launcher.own_stderr(), "")


class CompositorGone(NoClassDisplay, WaylandTestCase):
    """A desktop for each test, which the test ends."""

    def setUp(self):
        super().setUp()
        self.display = wayland.Desktop()
        self.addCleanup(self.display.stop)

    def test_the_compositor_going_away_ends_with_status_zero(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        self.display.stop_server()
        self.assertEqual(launcher.wait(), 0, launcher.stderr())
        # The page's process calls gtk_init itself (WebKit's WebProcessMainGtk.cpp), so it has a
        # connection of its own, and GDK may end it with its one line before the launcher's end
        # ends it; the launcher itself says nothing.
        lines = launcher.own_stderr().splitlines()
        self.assertLessEqual(len(lines), 1, lines)
        for line in lines:
            self.assertRegex(line, r"^Gdk-Message: [0-9:.]+: (Error flushing display: |Error reading events from "
                                   r"display: |Lost connection to Wayland compositor\.)")


class Scale(NoClassDisplay):
    """The page drawn at the output's scale, from the start and after a change."""

    def still_page(self, launcher, server, scale):
        wait_until(lambda: server.queries("/scale")[-1:] == [str(scale)], what=f"the page at scale {scale}")
        def drawn():
            shot = launcher.shot()
            return shot if shot.has_colour((0, 0, 0)) else None
        shot = wait_until(drawn, what="the page drawn")
        self.assertEqual((shot.width, shot.height), (1280 * scale, 800 * scale))
        return shot

    @staticmethod
    def difference(one, other):
        """The mean difference of two shots' bytes, 0 to 255."""
        return sum(abs(a - b) for a, b in zip(one.raw, other.raw)) / len(one.raw)

    def test_sharp_at_scale_two_from_the_start_and_after_a_live_change(self):
        # Without compositing (the choice where no GPU can be had) and with it.
        for acceleration in ("never", "always"):
            with self.subTest(acceleration):
                self.fresh()
                server = self.server({"/": STILL_PAGE})
                env = {"OSSARIA_HARDWARE_ACCELERATION": acceleration}
                with wayland.Desktop(scale=2) as scaled:
                    launcher = WaylandLauncher(scaled, self.home, env)
                    launcher.save(server.origin)
                    launcher.start()
                    reference = self.still_page(launcher, server, 2)
                    launcher.stop()

                with wayland.Desktop(scale=1) as desktop:
                    launcher = WaylandLauncher(desktop, self.home, env)
                    launcher.start()
                    server.wait_for_query("/scale")
                    # Where the window stays whole on the output once it is half as big.
                    desktop.msg(f"[con_id={launcher.window}]", "move", "position", "0", "0")
                    self.still_page(launcher, server, 1)
                    desktop.set_scale(2)
                    try:
                        # Drawn again at the new scale: the same pixels as a start at that scale.
                        wait_until(lambda: self.difference(launcher.shot(), reference) < 1.0, timeout=15,
                                   what="the page drawn at scale 2")
                    except AssertionError:
                        raise AssertionError(f"blurred after the change: mean difference "
                                             f"{self.difference(launcher.shot(), reference):.1f} "
                                             f"from a start at scale 2")
                    self.assertEqual(server.queries("/scale")[-1], "2")
                    launcher.stop()
                    self.assertEqual(launcher.own_stderr(), "")


class NoDisplay(NoClassDisplay):
    def test_the_stop_names_what_was_tried(self):
        runtime = tempfile.mkdtemp(dir=self.home)
        os.chmod(runtime, 0o700)
        # A compositor that died leaves its socket behind: nothing listens there.
        dead = os.path.join(runtime, "wayland-5")
        left = socket.socket(socket.AF_UNIX)
        left.bind(dead)
        left.close()
        for name, env, expected in [
                ("no display at all", {}, "cannot open a display: tried Wayland's wayland-0 "
                                          "(WAYLAND_DISPLAY is not set); DISPLAY is not set"),
                # Set but empty, it names no display: libwayland tries no wayland-0 for it.
                ("an empty WAYLAND_DISPLAY", {"WAYLAND_DISPLAY": ""},
                 "cannot open a display: WAYLAND_DISPLAY is set but empty; DISPLAY is not set"),
                ("a dead WAYLAND_DISPLAY", {"WAYLAND_DISPLAY": "wayland-5"},
                 "cannot open a display: tried Wayland's wayland-5 (WAYLAND_DISPLAY); DISPLAY is not set"),
                ("a dead WAYLAND_DISPLAY by path", {"WAYLAND_DISPLAY": dead},
                 f"cannot open a display: tried Wayland's {dead} (WAYLAND_DISPLAY); DISPLAY is not set")]:
            with self.subTest(name):
                environment = dict(os.environ, XDG_DATA_HOME=self.home, XDG_RUNTIME_DIR=runtime, **env)
                for variable in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
                    if variable not in env:
                        environment.pop(variable, None)
                result = subprocess.run([LAUNCHER], env=environment, capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 101)
                self.assertEqual(result.stderr, f"couldn't create the window: {expected}\n")


if __name__ == "__main__":
    unittest.main()
