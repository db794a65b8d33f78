"""What the engine opens over the window without asking the launcher (the
list of a <select>, its context menu, a date field's calendar, a datalist's
suggestions) ends with the page, whichever way the page is left, as the
launcher's own dialogs do: nothing of the process but the game window is
left on screen, and the field of the setup page takes typing at once. The
window's close ends the launcher over any of them."""
import os
import signal
import time
import unittest

from harness import LauncherTestCase, wait_until
from test_teardown import answer_switch

# Every page reports /ready; /opened once its hold is open (a focus or an
# input event inside it, or the menu's own event). While /go says "yes" it
# navigates itself to /next, as a page's own script may at any time.
NAVIGATES_ITSELF = ("setInterval(() => fetch('/go').then(r => r.text()).then(t => {"
                    " if (t === 'yes') location.href = '/next'; }), 200);")


def page(body, script=""):
    return ("<body style='margin:0;background:#fff;height:100vh'>"
            f"{body}<script>{NAVIGATES_ITSELF}{script} fetch('/ready');</script>")


# The element sits away from the window's middle and corner, where the
# setup page is known by, and its list or menu opens over the page.
SELECT = page("<select id=s style='position:fixed;left:200px;top:200px;font-size:20px'>"
              "<option>one<option>two<option>three</select>", "s.onfocus = () => fetch('/opened');")
AUTOFOCUS_SELECT = page("<select id=s autofocus style='position:fixed;left:200px;top:200px;font-size:20px'>"
                        "<option>one<option>two<option>three</select>", "s.onkeydown = () => fetch('/opened');")
CONTEXT = page("<p style='position:fixed;left:200px;top:200px;font-size:20px'>game</p>",
               "oncontextmenu = () => fetch('/opened');")
DATE = page("<input type=date id=d style='position:fixed;left:200px;top:200px;font-size:20px'>",
            "d.onfocus = () => fetch('/opened');")
DATALIST = page("<input list=l id=i autofocus style='position:fixed;left:200px;top:200px;font-size:20px'>"
                "<datalist id=l><option value=alpha><option value=beta><option value=gamma></datalist>",
                "i.oninput = () => fetch('/opened');")

# Where the element is, in the window: a click there opens it.
AT = ("220", "212")

# name: (page, how the hold is opened: a list of ("click", button) or
# ("key", keys))
HOLDS = {
    "select_list_by_click": (SELECT, [("click", "1")]),
    "select_list_by_keyboard": (AUTOFOCUS_SELECT, [("key", "space")]),
    "context_menu_by_right_click": (CONTEXT, [("click", "3")]),
    "context_menu_by_menu_key": (CONTEXT, [("click", "1"), ("key", "Menu")]),
    "context_menu_by_shift_f10": (CONTEXT, [("click", "1"), ("key", "shift+F10")]),
    "date_calendar": (DATE, [("click", "1")]),
    "datalist_suggestions": (DATALIST, [("click", "1"), ("key", "a")]),
}


class HoldsRing:
    """The table of holds and ways out, on whichever desktop the class has:
    it supplies visible_windows, click and close_window."""

    def open_hold(self, name):
        body, steps = HOLDS[name]
        game = self.server({"/": body, "/ready": "", "/opened": "", "/go": lambda h: self.go(h), "/next":
                            "<body style='background:#fff'><script>fetch('/arrived')</script>", "/arrived": ""})
        self.navigating = False
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        wait_until(lambda: launcher.shot().has_colour((255, 255, 255)), what="the page")
        launcher.focus()
        before = self.popups(launcher)
        for kind, what in steps:
            if kind == "click":
                self.click(launcher, AT, what)
            else:
                self.display.key(what)
            time.sleep(0.3)
        if before is not None and name.startswith(("select", "context")):
            # A list or a menu is a window of its own, over the game's (a
            # datalist's suggestions too, but not every time they are asked
            # for: those are known by the page's input).
            wait_until(lambda: self.popups(launcher) - before, what=f"the {name} open")
        else:
            game.wait_for("/opened")
        time.sleep(0.5)
        return game, launcher

    def go(self, handler):
        answer_switch(handler, self.navigating)


    def assert_only_the_game_window(self, launcher):
        wait_until(lambda: self.visible_windows(launcher) == {launcher.window},
                   what="nothing of the process on screen but the game window")

    def assert_setup_page_takes_typing(self, launcher):
        """The setup page, nothing else of the process on screen, and its
        field typed into without a click: the keys reach it, not a menu."""
        launcher.wait_setup_page()
        self.assert_only_the_game_window(launcher)
        other = self.server({"/": "<script>fetch('/arrived')</script>", "/arrived": ""})
        self.display.key("ctrl+a", "BackSpace")
        self.display.type(other.origin)
        self.display.key("Return")
        other.wait_for("/arrived")

    def test_every_hold_ends_with_the_setup_page(self):
        for name in HOLDS:
            with self.subTest(name):
                self.fresh()
                game, launcher = self.open_hold(name)
                self.display.key("ctrl+shift+s")
                self.assert_setup_page_takes_typing(launcher)

    def test_the_window_close_ends_the_launcher_over_every_hold(self):
        for name in HOLDS:
            with self.subTest(name):
                self.fresh()
                game, launcher = self.open_hold(name)
                self.close_window(launcher)
                try:
                    status = launcher.process.wait(3)
                except Exception:
                    raise AssertionError("the launcher still runs 3 s after the window's close")
                self.assertEqual(status, 0)
                self.assertEqual(self.own_stderr(launcher), "")

    def test_every_hold_ends_when_the_page_crashes(self):
        for name in HOLDS:
            with self.subTest(name):
                self.fresh()
                game, launcher = self.open_hold(name)
                shown = game.paths().count("/ready")
                for pid in launcher.web_process_pids():
                    os.kill(pid, signal.SIGKILL)
                wait_until(lambda: game.paths().count("/ready") > shown, what="the crashed page reloaded")
                self.assert_only_the_game_window(launcher)
                launcher.focus()
                self.display.key("ctrl+shift+s")
                self.assert_setup_page_takes_typing(launcher)

    def test_every_hold_ends_when_the_page_navigates_itself(self):
        for name in HOLDS:
            with self.subTest(name):
                self.fresh()
                game, launcher = self.open_hold(name)
                self.navigating = True
                game.wait_for("/arrived")
                self.assert_only_the_game_window(launcher)


class Holds(HoldsRing, LauncherTestCase):
    def visible_windows(self, launcher):
        """Every visible X window of the launcher's process, whatever its title or kind."""
        result = self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(launcher.process.pid))
        return {int(w) for w in result.stdout.split()}

    # On X11 a list or a menu is a window like any other.
    popups = visible_windows

    def click(self, launcher, at, button="1"):
        self.display.run("xdotool", "mousemove", "--window", str(launcher.window), *at, "click", button, check=True)

    def close_window(self, launcher):
        self.display.run("wmctrl", "-i", "-c", hex(launcher.window), check=True)

    def own_stderr(self, launcher):
        return launcher.stderr()

    def test_the_setup_pages_own_menu_cannot_replace_it(self):
        # Over the page's background the engine's menu would hold Back,
        # Forward, Stop and Reload; its last item, chosen, would leave a
        # white window.
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        before = self.visible_windows(launcher)
        self.click(launcher, ("40", "40"), "3")
        time.sleep(1.0)
        self.assertEqual(self.visible_windows(launcher), before, "a menu over the setup page's background")
        self.display.key("Up", "Return")
        time.sleep(1.0)
        game = self.server({"/": "<script>fetch('/arrived')</script>", "/arrived": ""})
        self.assertTrue(launcher.shows_setup_page(), "the setup page was replaced")
        # The click on the background took the focus from the field.
        width, height = self.display.geometry(launcher.window)
        self.click(launcher, (str(width // 2), str(height // 2 - 18)))
        launcher.connect(game.origin)
        game.wait_for("/arrived")

    def test_one_escape_leaves_the_pages_fullscreen_with_its_list_open(self):
        body = page("<select id=s autofocus style='position:fixed;left:200px;top:200px;font-size:20px'>"
                    "<option>one<option>two<option>three</select>",
                    "addEventListener('keydown', e => { if (e.key === 'f') document.documentElement"
                    ".requestFullscreen().then(() => fetch('/in')); });")
        game = self.server({"/": body, "/ready": "", "/in": "", "/go": "no"})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        launcher.focus()
        self.display.key("f")
        game.wait_for("/in")
        wait_until(lambda: self.display.geometry(launcher.window) == (1920, 1200), what="the window in fullscreen")
        before = self.visible_windows(launcher)
        self.display.key("space")
        wait_until(lambda: self.visible_windows(launcher) - before, what="the list open")
        self.display.key("Escape")
        wait_until(lambda: self.display.geometry(launcher.window) == (1280, 800), what="the window out of fullscreen")
        self.assert_only_the_game_window(launcher)

    def test_a_page_that_sends_itself_to_about_blank_brings_the_setup_page(self):
        # WebKitGTK asks no policy of about:blank: the window would be white.
        game = self.server({"/": page("", "setTimeout(() => { location.href = 'about:blank'; }, 500);")})
        launcher = self.launch(game.origin)
        launcher.wait_setup_page()
        other = self.server({"/": "<script>fetch('/arrived')</script>", "/arrived": ""})
        launcher.connect(other.origin)
        other.wait_for("/arrived")

    def test_a_left_pages_link_menu_downloads_nothing(self):
        # The menu of a link to another server holds "Download Linked File";
        # after Ctrl+Shift+S the keys that would choose it reach the setup
        # page, and the link's server hears nothing.
        other = self.server({"/file": (200, {"Content-Type": "application/octet-stream",
                                              "Content-Disposition": 'attachment; filename="x.bin"'}, b"x")})
        link = page(f"<a href='{other.origin}/file' style='position:fixed;left:200px;top:200px;font-size:20px'>"
                    "a link</a>")
        game = self.server({"/": link, "/ready": "", "/go": "no"})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        wait_until(lambda: launcher.shot().has_colour((255, 255, 255)), what="the page")
        before = self.visible_windows(launcher)
        self.click(launcher, AT, "3")
        wait_until(lambda: self.visible_windows(launcher) - before, what="the link's menu")
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        # Open Link, Open Link in New Window, Download Linked File.
        self.display.key("Down", "Down", "Down", "Return")
        time.sleep(2.0)
        self.assertEqual(other.paths(), [], "the left page's menu fetched its link")
        self.assertEqual(launcher.dialogs(), {})


if __name__ == "__main__":
    unittest.main()
