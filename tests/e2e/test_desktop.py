"""What the window tells the desktop: icon, theme variant, scaled size."""
import os
import time
import unittest

from harness import Display, LauncherTestCase, wait_until
from window_icon import window_icon_pixels


class Desktop(LauncherTestCase):
    def test_window_carries_the_icon(self):
        launcher = self.launcher().start()
        words = self.display.run("xprop", "-id", str(launcher.window), "-notype", "32c", "_NET_WM_ICON").stdout
        values = [int(v) for v in words.split("=", 1)[1].replace(",", " ").split()]
        self.assertEqual(values[:2], [128, 128])
        # ARGB words, straight alpha, in the order of the compiled-in RGBA bytes.
        expected = window_icon_pixels()
        self.assertEqual(values[2:2 + 128 * 128], expected)

    def test_no_zoom_by_keys_or_wheel(self):
        server = self.server({"/": "<script>fetch('/width?' + innerWidth);"
                                   "onresize = () => fetch('/width?' + innerWidth)</script>"})
        launcher = self.launch(server.origin)
        server.wait_for("/width")
        self.display.run("xdotool", "mousemove", "--window", str(launcher.window), "300", "300")
        self.display.run("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl")
        self.display.key("ctrl+plus")
        self.display.key("ctrl+minus")
        time.sleep(1)
        self.assertEqual(server.queries("/width"), ["1280"])

    def test_webgl_draws_with_compositing_off_and_on(self):
        # Where no GPU render node can be opened (CI machines) the view draws
        # without compositing, and WebKit's DMA-BUF renderer is off too; a
        # game must still get WebGL there, and the player's override must
        # reach the view.
        for requested, chosen in [("never", "off"), ("always", "on")]:
            with self.subTest(requested):
                server = self.server({"/": "<canvas></canvas><script>"
                                           "const gl = document.querySelector('canvas').getContext('webgl');"
                                           "let answer = 'no-context';"
                                           "if (gl) { gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);"
                                           " const pixel = new Uint8Array(4);"
                                           " gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);"
                                           " answer = pixel.join('-'); }"
                                           "fetch('/webgl?' + answer)</script>"})
                launcher = self.launch(server.origin, OSSARIA_HARDWARE_ACCELERATION=requested, OSSARIA_DEBUG="1")
                self.assertEqual(server.wait_for_query("/webgl"), "0-255-0-255")
                self.assertEqual(launcher.stderr(), f"ossaria: hardware acceleration: {chosen} "
                                                    f"(OSSARIA_HARDWARE_ACCELERATION={requested})\n")
                launcher.stop()

    def test_own_taskbar_entry(self):
        launcher = self.launcher().start()
        state = self.display.run("xprop", "-id", str(launcher.window), "_NET_WM_STATE").stdout
        self.assertNotIn("SKIP_TASKBAR", state)
        self.assertNotIn("ABOVE", state)

    def test_theme_variant_follows_the_desktop(self):
        settings = os.path.join(self.home, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        keyfile = os.path.join(settings, "keyfile")

        def choose(scheme):
            with open(keyfile, "w") as out:
                out.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")

        def variant():
            return self.display.run("xprop", "-id", str(launcher.window), "_GTK_THEME_VARIANT").stdout

        choose("prefer-dark")
        launcher = self.launcher(GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        launcher.start()
        wait_until(lambda: '"dark"' in variant(), what="the dark variant")
        choose("prefer-light")
        wait_until(lambda: '"dark"' not in variant(), what="the light variant")


class SessionEnd(LauncherTestCase):
    def test_losing_the_display_ends_with_status_zero(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        self.display.stop()
        self.assertEqual(launcher.wait(), 0)


class Scaled(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display(width=3000, height=2000)

    def test_sizes_are_logical_pixels(self):
        launcher = self.launcher(GDK_SCALE="2").start()
        self.assertEqual(self.display.geometry(launcher.window), (2560, 1600))
        self.display.run("xdotool", "windowsize", "--sync", str(launcher.window), "100", "100")
        time.sleep(0.5)
        width, height = self.display.geometry(launcher.window)
        self.assertGreaterEqual(width, 720)
        self.assertGreaterEqual(height, 960)


if __name__ == "__main__":
    unittest.main()
