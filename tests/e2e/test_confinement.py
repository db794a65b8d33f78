"""The view stays on the server in force and opens no other window."""
import os
import subprocess
import time
import unittest

from harness import LauncherTestCase, wait_until

OTHER_ROUTES = {
    "/": "<script>fetch('/shown')</script>other",
    "/frame": "<script>fetch('/frame-shown')</script>frame",
}

# The notice's dark bar (gtk_view.cpp, NOTICE_STYLE).
NOTICE_BACKGROUND = (0x15, 0x13, 0x1a)


class Confinement(LauncherTestCase):
    def start_game(self, page, extra_routes=None):
        other = self.server(OTHER_ROUTES)
        routes = {"/": page, "/alive": "", **(extra_routes or {})}
        game = self.server(routes)
        game.others(other)
        launcher = self.launch(game.origin)
        return launcher, game, other

    def assert_game_stays(self, launcher, game, other):
        """The game page keeps running, and nothing of the other origin showed."""
        game.wait_for("/alive")
        self.assertNotIn("/shown", other.paths())
        self.assertEqual(game.paths().count("/"), 1, "the game page was not reloaded")
        self.assertEqual(launcher.saved(), game.origin.encode())
        self.assertEqual(self.display.windows_named("Ossaria"), [launcher.window])

    def test_other_origins_are_refused_and_the_page_lives_on(self):
        # Each runs once the page has loaded, as a game's own code would.
        cases = {
            "link": "<a id=away href='{other}/'>away</a><script>onload = () => away.click()</script>",
            "script": "<script>onload = () => { location.href = '{other}/' }</script>",
            "redirect": "<script>onload = () => { location.href = '/redirect' }</script>",
            "other scheme": "<script>onload = () => { location.href = 'https://127.0.0.1:' + location.port }</script>",
            "form": "<form id=f action='{other}/'></form><script>onload = () => f.submit()</script>",
        }
        for name, trigger in cases.items():
            with self.subTest(name):
                page = ("<title>Game</title><body style='background:#00ff00'>"
                        "<script>setTimeout(() => fetch('/alive'), 1500)</script>" + trigger)
                launcher, game, other = self.start_game(page, {"/redirect": (302, {"Location": "{other}/"}, "")})
                self.assert_game_stays(launcher, game, other)
                self.assertEqual(other.paths(), [], "the refused navigation sent no request")
                self.assertEqual(launcher.shot().pixel(640, 400), (0, 255, 0))
                launcher.stop()

    def test_cross_origin_child_frames_load(self):
        # A frame's own navigations to another origin stay free too.
        launcher, game, other = self.start_game(
            "<iframe src='/inner'></iframe><script>setTimeout(() => fetch('/alive'), 500)</script>",
            {"/inner": "<script>location.href = '{other}/frame'</script>"})
        other.wait_for("/frame-shown")
        self.assert_game_stays(launcher, game, other)

    def test_no_new_window_ever_opens(self):
        page = ("<a id=same target=_blank href='/'>same</a><a id=away target=_blank href='{other}/'>away</a>"
                "<script>same.click(); away.click(); const w = window.open('{other}/'); "
                "const v = window.open('/', 'named'); "
                "setTimeout(() => fetch('/alive?' + (w === null) + ',' + (v === null)), 1000)</script>")
        launcher, game, other = self.start_game(page)
        before = self.display.top_level_windows()
        self.assertEqual(game.wait_for_query("/alive"), "true,true")
        self.assert_game_stays(launcher, game, other)
        time.sleep(0.5)
        self.assertEqual(self.display.top_level_windows(), before)

    def test_a_child_frame_cannot_name_the_server(self):
        frame = ("<script>"
                 "window.ipc.postMessage('{origin}');"
                 "window.ossariaChannel.postMessage('{origin}');"
                 "try { window.webkit.messageHandlers.ossaria.postMessage("
                 "{ text: '{origin}', top: true, url: 'about:blank' }); fetch('/reached'); } catch (e) {}"
                 "fetch('/posted')</script>")
        other = self.server({"/frame": frame})
        game = self.server({"/": "<iframe src='{other}/frame'></iframe>"
                                 "<script>setTimeout(() => fetch('/alive'), 1500)</script>", "/alive": ""})
        game.others(other)
        launcher = self.launch(game.origin)
        other.wait_for("/posted")
        game.wait_for("/alive")
        self.assertNotIn("/reached", other.paths(), "the message handler is out of the page's reach")
        self.assertEqual(other.paths().count("/"), 0)
        self.assertEqual(launcher.saved(), game.origin.encode())

    def test_a_left_servers_service_worker_goes_quiet(self):
        # The worker stamps each request with its clock, this machine's. Left
        # alone, WebKit ends a worker whose pages are gone some 10 s later.
        worker = (200, {"Content-Type": "text/javascript"},
                  "self.addEventListener('activate', e => e.waitUntil(clients.claim()));"
                  "setInterval(() => fetch('/tick?' + Date.now()), 250);")
        left = self.server({"/": "<script>navigator.serviceWorker.register('/worker.js')</script>",
                            "/worker.js": worker, "/tick": ""})
        new = self.server({"/": "<title>New</title>new"})
        launcher = self.launch(left.origin)
        wait_until(lambda: len(left.queries("/tick")) > 3, what="the worker's requests")
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        launcher.connect(new.origin)
        new.wait_for("/")
        # The new server's page is asked for once the workers have ended.
        asked = time.time()
        time.sleep(3)
        last = max(int(stamp) for stamp in left.queries("/tick")) / 1000
        self.assertLess(last, asked, "the left server still heard its worker")
        self.assertEqual(launcher.saved(), new.origin.encode())

    def test_the_game_page_may_send_the_player_to_another_server(self):
        other = self.server(OTHER_ROUTES)
        game = self.server({"/": "<script>window.ipc.postMessage('{other}/welcome')</script>"})
        game.others(other)
        launcher = self.launch(game.origin)
        other.wait_for("/shown")
        self.assertEqual(launcher.saved(), other.origin.encode())

    def tmpfs(self, options, fill=False):
        """A tmpfs of its own (the tests run as root), filled to the last byte if asked."""
        point = os.path.join(self.home, "tmpfs")
        os.makedirs(point, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", point], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", point])
        if fill:
            subprocess.run(["dd", "if=/dev/zero", f"of={point}/fill", "bs=4k"], capture_output=True)
        return point

    def test_a_refused_navigation_sends_nothing_whatever_the_temporary_folder(self):
        def missing():
            return os.path.join(self.home, "no such folder")

        def a_file():
            path = os.path.join(self.home, "a file")
            open(path, "w").close()
            return path

        def read_only():
            return self.tmpfs("size=1m,ro")

        def full():
            return self.tmpfs("size=256k", fill=True)

        # (TMPDIR, whether the launcher's cache folder can take the list instead)
        cases = [("missing", missing, True), ("a file", a_file, True), ("read-only", read_only, True),
                 ("a full disk", full, True), ("missing, and no cache folder either", missing, False)]
        # The top-level navigation once the frame has loaded (starting it earlier would cancel the frame's
        # load), or a while later where the frame is refused.
        page = ("<body style='background:#00ff00'><iframe src='{other}/frame' onload='away()'></iframe>"
                "<script>let gone = false; setTimeout(away, 2500);"
                "function away() { if (gone) return; gone = true; location.href = '{other}/';"
                "setTimeout(() => fetch('/alive'), 1200) }</script>")
        for name, tmpdir, cache_works in cases:
            with self.subTest(name):
                self.fresh()
                other = self.server(OTHER_ROUTES)
                game = self.server({"/": page, "/alive": ""})
                game.others(other)
                env = {"TMPDIR": tmpdir()}
                if not cache_works:
                    env["XDG_CACHE_HOME"] = a_file()
                launcher = self.launch(game.origin, **env)
                game.wait_for("/alive")
                self.assertNotIn("/", other.paths(), "the refused navigation sent no request")
                self.assertEqual(game.paths().count("/"), 1, "the game page stayed")
                if cache_works:
                    # The list, compiled in the launcher's own folder, refuses at top level only.
                    other.wait_for("/frame-shown")
                    self.assertEqual(launcher.stderr(), "")
                else:
                    # The navigation policy refuses other origins in every frame, and the window says so.
                    self.assertNotIn("/frame", other.paths())
                    self.assertIn("top-level rule list could not be compiled", launcher.stderr())
                    wait_until(lambda: launcher.shot().has_colour(NOTICE_BACKGROUND), what="the notice")


if __name__ == "__main__":
    unittest.main()
