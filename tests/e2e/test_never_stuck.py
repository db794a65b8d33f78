"""The player is never stuck: one Ctrl+Shift+S leads to the setup page
whatever the page does, a saved address opens however the engine spells
it, and a load that can't happen leads back to the setup page by itself.
Each case then connects to another server from the setup page, and the
next start opens that one."""
import json
import socket
import threading
import unittest

import origins_table
from harness import SETUP_ERROR, LauncherTestCase, wait_until

# What a page does to keep the player, and what it reports once it does it.
TRAPS = [
    ("stops_the_key", "addEventListener('keydown', e => { e.stopImmediatePropagation(); e.preventDefault(); },"
                      " true); fetch('/ready');"),
    ("busy_forever", "fetch('/ready').then(() => setTimeout(() => { for (;;) {} }, 100));"),
    ("alert_loop", "fetch('/ready').then(() => setTimeout(() => { for (;;) alert('again'); }, 100));"),
    ("confirm", "fetch('/ready').then(() => setTimeout(() => confirm('stay?'), 100));"),
    ("prompt", "fetch('/ready').then(() => setTimeout(() => prompt('name?'), 100));"),
    ("posts_itself_when_leaving",
     "for (const name of ['beforeunload', 'pagehide', 'unload']) addEventListener(name, () => "
     "window.ipc.postMessage(location.origin)); fetch('/ready');"),
]

# Saved texts that name the server as the engine does not spell it.
SPELLINGS = [
    ("short_ipv4", "http://127.1:{port}"),
    ("hex_ipv4", "http://0x7f.0.0.1:{port}"),
    ("leading_zero_port", "http://127.0.0.1:0{port}"),
    ("trailing_path", "http://127.0.0.1:{port}/lobby"),
]


class SilentServer:
    """Takes connections and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.origin = f"http://127.0.0.1:{self.socket.getsockname()[1]}"
        self.connections = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections.append(connection)

    def stop(self):
        self.socket.close()
        for connection in self.connections:
            connection.close()


class NeverStuck(LauncherTestCase):
    def switch_to_another_server(self, launcher):
        """From the setup page: connect elsewhere, and the next start opens it."""
        other = self.server({"/": "<title>Other</title><script>fetch('/arrived')</script>"})
        launcher.wait_setup_page()
        launcher.connect(other.origin)
        other.wait_for("/arrived")
        self.assertEqual(launcher.saved(), other.origin.encode())
        launcher.stop()
        again = self.launcher().start()
        wait_until(lambda: other.paths().count("/arrived") == 2, what="the other server on the next start")
        again.stop()

    def press_once_and_switch(self, launcher):
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        self.switch_to_another_server(launcher)

    def test_one_press_reaches_the_setup_page_whatever_the_page_does(self):
        for name, script in TRAPS:
            with self.subTest(name):
                server = self.server({"/": f"<title>Trap</title><body style='background:#fff'><script>{script}"
                                            "</script>"})
                launcher = self.launch(server.origin)
                server.wait_for("/ready")
                self.press_once_and_switch(launcher)
                self.assertEqual(server.paths().count("/"), 1, "nothing took the player back")

    def test_one_press_from_a_page_in_fullscreen(self):
        server = self.server({"/": "<body style='background:#fff'><script>onclick = () => "
                                   "document.documentElement.requestFullscreen().then(() => fetch('/ready'));"
                                   "</script>"})
        launcher = self.launch(server.origin)
        server.wait_for("/")
        wait_until(lambda: launcher.shot().has_colour((255, 255, 255)), what="the page")
        self.display.run("xdotool", "mousemove", "--window", str(launcher.window), "200", "200", "click", "1")
        server.wait_for("/ready")
        self.press_once_and_switch(launcher)

    def test_one_press_on_the_engine_error_page_of_a_server_gone_while_playing(self):
        server = self.server({"/": "<title>Game</title><script>fetch('/ready')</script>"})
        launcher = self.launch(server.origin)
        server.wait_for("/ready")
        server.stop()
        self.servers.remove(server)
        self.display.key("F5")
        wait_until(lambda: launcher.shot().has_colour((255, 255, 255)) and not launcher.shows_setup_page(),
                   what="the engine's error page")
        self.press_once_and_switch(launcher)

    def test_one_press_on_the_setup_page_reloads_it_once(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        launcher.focus()
        self.display.type("typed")
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        self.switch_to_another_server(launcher)

    def test_a_server_that_never_answers_says_what_it_waits_for(self):
        silent = SilentServer()
        self.addCleanup(silent.stop)
        launcher = self.launch(silent.origin)
        wait_until(lambda: silent.connections, what="the connection")
        # The notice is the setup page's dark colour over the white view.
        wait_until(lambda: launcher.shot().has_colour((21, 19, 26), tolerance=12), timeout=15,
                   what="the waiting notice")
        self.press_once_and_switch(launcher)

    def test_a_first_load_that_cannot_happen_shows_the_setup_page_with_a_sentence(self):
        other = self.server({"/": "<body style='background:#0f0'>elsewhere"})
        redirect = self.server({"/": (302, {"Location": "{other}/"}, "")})
        redirect.others(other)
        cases = [
            ("no_server", f"http://127.0.0.1:{self.closed_port()}"),
            ("port_too_big", "http://127.0.0.1:99999"),
            ("space_in_host", "http://a b"),
            ("sent_elsewhere", redirect.origin),
        ]
        for name, saved in cases:
            with self.subTest(name):
                launcher = self.launch(saved)
                launcher.wait_setup_page()
                wait_until(lambda: launcher.shot().has_colour(SETUP_ERROR), what="the sentence")
                self.assertFalse(launcher.shot().has_colour((0, 255, 0)), "nothing of the other origin shows")
                self.assertEqual(launcher.saved(), saved.encode(), "the file stays until the player connects")
                self.switch_to_another_server(launcher)

    def test_an_address_no_engine_opens_is_refused_on_connect_with_a_sentence(self):
        launcher = self.launcher().start()
        launcher.wait_setup_page()
        launcher.connect("127.0.0.1:99999")
        wait_until(lambda: launcher.shot().has_colour(SETUP_ERROR), what="the sentence")
        self.assertIsNone(launcher.saved())
        self.switch_to_another_server(launcher)

    def test_a_saved_address_opens_however_the_engine_spells_it(self):
        for name, spelling in SPELLINGS:
            with self.subTest(name):
                other = self.server({"/": "<script>fetch('/arrived')</script>"})
                # The page names the next server: only a page of the server in
                # force may, so this shows the sender check agrees too.
                server = self.server({"/": "<script>fetch('/shown').then(() => "
                                           "window.ipc.postMessage('{other}'))</script>"})
                server.others(other)
                launcher = self.launch(spelling.format(port=server.port))
                server.wait_for("/shown")
                other.wait_for("/arrived")
                self.assertEqual(launcher.saved(), other.origin.encode())
                launcher.stop()


class EngineSpelling(LauncherTestCase):
    def test_webkit_parses_every_address_of_the_table_as_the_core_does(self):
        expected = dict(origins_table.engine_rows("webkit"))
        script = ("const origins = {}; for (const address of " + json.dumps(list(expected)) + ") {"
                  " try { const url = new URL(address);"
                  " origins[address] = /^https?:$/.test(url.protocol) ? url.origin : '-'; }"
                  " catch (e) { origins[address] = '-'; } }"
                  " fetch('/report?' + encodeURIComponent(JSON.stringify(origins)));")
        server = self.server({"/": f"<script>{script}</script>"})
        self.launch(server.origin)
        reported = json.loads(server.wait_for_query("/report"))
        self.assertEqual({a: o for a, o in reported.items() if o != expected[a]}, {},
                         "WebKit's own parser and the table disagree")


if __name__ == "__main__":
    unittest.main()
