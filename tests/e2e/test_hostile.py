"""Hostile pages and hostile files: nothing they do switches the server or
shows another origin."""
import base64
import time
import unittest

from harness import SETUP_ERROR, LauncherTestCase, wait_until


class HostileFrame(LauncherTestCase):
    def test_a_cross_origin_frame_cannot_switch_or_show_anything(self):
        attempts = {
            "bridge": "window.ipc.postMessage('{origin}'); window.ipc.postMessage('{origin}/x');",
            "engine channel": "window.ossariaChannel.postMessage('{origin}');",
            "forged event": "dispatchEvent(new CustomEvent('ossaria-page-message', { detail: '{origin}' }));",
            "top to data:": "top.location = 'data:text/html,<script>fetch(\"{origin}/data-shown\")<' + '/script>';",
            "top to http": "top.location = '{origin}/';",
        }
        for name, attempt in attempts.items():
            with self.subTest(name):
                frame = self.server({
                    "/frame": "<script>try { " + attempt + " } catch (e) {}"
                              "setTimeout(() => fetch('/tried'), 200)</script>",
                    "/": "<script>fetch('/shown')</script>"})
                game = self.server({"/": "<body style='background:#00ff00'><iframe src='{other}/frame'></iframe>"
                                         "<script>setTimeout(() => fetch('/alive'), 2000)</script>",
                                    "/alive": ""})
                game.others(frame)
                launcher = self.launch(game.origin)
                frame.wait_for("/tried")
                game.wait_for("/alive")
                self.assertEqual(launcher.saved(), game.origin.encode())
                self.assertNotIn("/shown", frame.paths())
                self.assertNotIn("/data-shown", frame.paths())
                self.assertEqual(game.paths().count("/"), 1)
                self.assertEqual(launcher.shot().pixel(900, 600), (0, 255, 0))
                launcher.stop()

    def test_a_target_top_link_clicked_in_a_frame(self):
        frame = self.server({"/frame": "<body style='margin:0'><a target=_top href='{origin}/' "
                                       "style='display:block;width:300px;height:150px;background:red'>x</a>",
                             "/": "<script>fetch('/shown')</script>"})
        game = self.server({"/": "<body style='margin:0;background:#00ff00'>"
                                 "<iframe src='{other}/frame' style='border:0;width:300px;height:150px'></iframe>"
                                 "<script>fetch('/ready')</script>", "/ready": "", "/after": ""})
        game.others(frame)
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        wait_until(lambda: launcher.shot().pixel(100, 50) == (255, 0, 0), what="the frame's link")
        self.display.run("xdotool", "mousemove", "--window", str(launcher.window), "100", "50", "click", "1")
        time.sleep(2)
        self.assertNotIn("/", frame.paths(), "the top-level request never leaves")
        self.assertEqual(launcher.shot().pixel(900, 600), (0, 255, 0))
        self.assertEqual(launcher.saved(), game.origin.encode())

    def test_window_ipc_cannot_be_replaced(self):
        probe = ("<script>"
                 "const original = window.ipc, post = window.ipc.postMessage; const tried = [];"
                 "try { window.ipc = { postMessage() {} }; } catch (e) {}"
                 "try { Object.defineProperty(window, 'ipc', { value: {} }); } catch (e) { tried.push('define'); }"
                 "try { window.ipc.postMessage = () => {}; } catch (e) {}"
                 "try { delete window.ipc; } catch (e) {}"
                 "try { window.ossariaChannel = {}; window.ossariaChannel.postMessage = () => {}; } catch (e) {}"
                 "try { Object.defineProperty(window, 'ossariaChannel', { value: {} }); } catch (e) {"
                 " tried.push('channel'); }"
                 "fetch('/report?' + [window.ipc === original, window.ipc.postMessage === post, "
                 "Object.isFrozen(window.ipc), tried.join('+')].join(','));"
                 "if (!sessionStorage.once) { sessionStorage.once = 1; window.ipc.postMessage('{origin}/again'); }"
                 "</script>")
        game = self.server({"/": probe, "/report": ""})
        launcher = self.launch(game.origin)
        self.assertEqual(game.wait_for_query("/report"), "true,true,true,define+channel")
        # The bridge still works after all that: the page's own Connect reloads it.
        wait_until(lambda: game.paths().count("/") == 2, what="the page's Connect")


class HostileFile(LauncherTestCase):
    def test_a_nul_in_an_address_is_never_saved_or_opened(self):
        game = self.server({"/": "<script>fetch('/shown'); if (!sessionStorage.once) { sessionStorage.once = 1;"
                                 "window.ipc.postMessage(location.origin + '\\0x'); fetch('/posted'); }</script>"})
        launcher = self.launch(game.origin)
        game.wait_for("/posted")
        time.sleep(1)
        self.assertEqual(launcher.saved(), game.origin.encode())
        self.assertEqual(game.paths().count("/shown"), 1, "the page message changed nothing")

    def test_a_nul_in_a_saved_address_leaves_a_whole_setup_page(self):
        game = self.server({"/": "<script>fetch('/shown')</script>"})
        launcher = self.launch(game.origin.encode() + b"\0x")
        launcher.wait_setup_page()
        wait_until(lambda: launcher.shot().has_colour(SETUP_ERROR), what="the sentence")
        # The whole form: its button is there to connect somewhere else.
        launcher.connect(game.origin)
        wait_until(lambda: launcher.saved() == game.origin.encode(), what="a Connect from the setup page")
        game.wait_for("/shown")

    def test_markup_in_the_saved_address_is_shown_escaped_and_runs_nothing(self):
        beacon = self.server({"/pwned": ""})
        # No "/", "?" or "#" may stand in an authority, so the payload decodes its URL.
        url = base64.b64encode(f"{beacon.origin}/pwned".encode()).decode()
        self.assertNotIn("/", url)
        address = (f"https://127.0.0.1:{self.closed_port()}\"><img src=x onerror=fetch(atob('{url}'))>"
                   f"' autofocus onfocus='fetch(atob(\"{url}\"))")
        launcher = self.launch(address)
        time.sleep(2)
        self.display.key("ctrl+shift+s")
        launcher.wait_setup_page()
        time.sleep(1)
        self.assertEqual(beacon.paths(), [])
        # The field holds the address exactly: Enter submits it unchanged.
        launcher.focus()
        self.display.key("Return")
        time.sleep(1.5)
        self.assertEqual(launcher.saved(), address.encode())
        self.assertEqual(beacon.paths(), [])


if __name__ == "__main__":
    unittest.main()
