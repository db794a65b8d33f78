"""A login prompt only for the server in force: an HTTP authentication
challenge from any other origin is cancelled without a dialog, so what the
player types can only go to the game's own server."""
import base64
import unittest

from harness import LauncherTestCase, wait_until

CREDENTIALS = "player:secret"


def challenge(report):
    """Asks for a Basic login; the body, shown once the challenge is
    cancelled, reports that it was."""
    def handle(handler):
        expected = "Basic " + base64.b64encode(CREDENTIALS.encode()).decode()
        if handler.headers.get("Authorization") == expected:
            body = b"<script>fetch('/logged-in')</script>"
            status = 200
        else:
            body = f"<script>fetch('{report}')</script>".encode()
            status = 401
        handler.send_response(status)
        if status == 401:
            handler.send_header("WWW-Authenticate", 'Basic realm="Ossaria"')
        handler.send_header("Content-Type", "text/html")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
    return handle


def login_game():
    """The server in force asking for a login in a frame of its game; a
    cancelled challenge requests /cancelled, a login /logged-in."""
    return {"/": "<iframe src='/secret'></iframe>", "/secret": challenge("/cancelled"),
            "/cancelled": "", "/logged-in": ""}


class Logins(LauncherTestCase):
    def test_other_origins_challenges_are_cancelled_without_a_dialog(self):
        # Where the other origin's challenge comes from; each page reports
        # on its own server once the challenge is cancelled.
        cases = {
            "a frame": ("<iframe src='{other}/secret'></iframe>", "other", "/cancelled"),
            "an image": ("<img src='{other}/secret' onerror=\"fetch('/image-refused')\">", "game", "/image-refused"),
        }
        for name, (page, reporter, report) in cases.items():
            with self.subTest(name):
                self.fresh()
                other = self.server({"/secret": challenge("/cancelled"), "/cancelled": "", "/logged-in": ""})
                game = self.server({"/": page, "/image-refused": ""})
                game.others(other)
                launcher = self.launch(game.origin)
                (other if reporter == "other" else game).wait_for(report)
                self.assertEqual(other.paths().count("/secret"), 1, "asked once, never retried with a login")
                self.assertNotIn("/logged-in", other.paths())

    def test_a_refused_navigation_to_a_challenging_origin_sends_nothing(self):
        other = self.server({"/secret": challenge("/cancelled"), "/cancelled": ""})
        game = self.server({"/": "<script>onload = () => { location.href = '{other}/secret' };"
                                 "setTimeout(() => fetch('/alive'), 1500)</script>", "/alive": ""})
        game.others(other)
        self.launch(game.origin)
        game.wait_for("/alive")
        self.assertEqual(other.paths(), [])

    def test_the_server_in_force_gets_the_engines_login_dialog(self):
        game = self.server(login_game())
        launcher = self.launch(game.origin)
        game.wait_for("/secret")
        # The engine's dialog is in the view, its user field focused.
        launcher.focus()
        self.display.type("player")
        self.display.key("Tab")
        self.display.type("secret")
        self.display.key("Return")
        game.wait_for("/logged-in")
        self.assertNotIn("/cancelled", game.paths())


if __name__ == "__main__":
    unittest.main()
