"""The table of holds and ways out of test_holds, on a Wayland desktop: keys
and clicks from a virtual keyboard with the US keymap and a virtual
pointer, windows from sway's tree. A list or a menu is a popup surface
there, in no tree: each is known open by the page's own event, and known
gone by the keys reaching the setup page's field."""
import re
import time
import unittest

import virtual_keyboard
import wayland
from harness import wait_until
from test_holds import HoldsRing
from test_teardown import DIALOGS, GameServer
from test_wayland import WaylandTestCase


# GTK's print dialog asks the system bus for its printers (colord, CUPS's
# notices) and warns where there is none, as in this test's container; a
# player's desktop has one. GTK's line, never the launcher's.
NO_SYSTEM_BUS = re.compile(r"^\n?\*\* \([^)]*\): WARNING \*\*: [0-9:.]+: Couldn't connect to D-Bus system bus.*\n", re.M)


class Desktop(wayland.Desktop):
    """Keys from the virtual keyboard in place of wtype's."""

    def __init__(self):
        super().__init__()
        try:
            self.keyboard_device = virtual_keyboard.VirtualKeyboard(self.socket)
        except BaseException:
            self.stop()
            raise

    def key(self, *keys):
        self.keyboard_device.key(*keys)

    def type(self, text):
        self.keyboard_device.type(text)

    def stop(self):
        device = getattr(self, "keyboard_device", None)
        if device is not None:
            device.close()
        super().stop()


class WaylandHolds(HoldsRing, WaylandTestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Desktop()

    def visible_windows(self, launcher):
        return {w["id"] for w in self.display.windows() if w["pid"] == launcher.process.pid and w.get("visible")}

    def popups(self, launcher):
        return None

    def click(self, launcher, at, button="1"):
        rect = launcher.node()["rect"]
        output = self.display.output()["rect"]
        self.display.keyboard_device.click(rect["x"] + int(at[0]), rect["y"] + int(at[1]),
                                           (output["width"], output["height"]), int(button))

    def close_window(self, launcher):
        self.display.msg(f"[con_id={launcher.window}]", "kill")

    def own_stderr(self, launcher):
        return NO_SYSTEM_BUS.sub("", launcher.own_stderr())

    def open_dialog(self, body, title):
        """One of the tear-down's dialogs, opened by its page on the key "o"
        after a click; a titled one is a window in sway's tree."""
        game = GameServer(self, body)
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        self.click(launcher, ("640", "600"))
        launcher.focus()
        self.display.key("o")
        game.wait_for("/opened")
        if title:
            wait_until(lambda: any(w["pid"] == launcher.process.pid and (w.get("name") or "").startswith(title)
                                   for w in self.display.windows()), what=f"the dialog '{title}'")
        elif "/secret" in body:
            game.wait_for("/secret")
        time.sleep(1.0)
        return game, launcher

    def test_every_dialog_ends_with_the_setup_page_and_the_close_gets_through(self):
        for name, body, title, _ in DIALOGS:
            for way in ("key", "close"):
                with self.subTest(name, way=way):
                    self.fresh()
                    game, launcher = self.open_dialog(body, title)
                    if way == "close":
                        self.close_window(launcher)
                        self.assertEqual(launcher.wait(5), 0)
                        self.assertEqual(self.own_stderr(launcher), "")
                        continue
                    self.display.key("ctrl+shift+s")
                    self.assert_setup_page_takes_typing(launcher)
                    self.assertNotIn("/left", game.paths())

    def test_the_close_with_the_pointer_locked_says_nothing(self):
        page = ("<body style='margin:0;background:#fff;height:100vh'><script>"
                "onclick = () => document.body.requestPointerLock();"
                "document.onpointerlockchange = () => { if (document.pointerLockElement) fetch('/locked'); };"
                "fetch('/ready')</script>")
        game = self.server({"/": page, "/ready": "", "/locked": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        self.click(launcher, ("300", "300"))
        game.wait_for("/locked")
        self.close_window(launcher)
        self.assertEqual(launcher.wait(5), 0)
        self.assertEqual(self.own_stderr(launcher), "")


if __name__ == "__main__":
    unittest.main()
