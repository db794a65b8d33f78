"""What games use beyond the page: pointer lock on a click, gamepads, the
microphone and camera for the server in force after a question that names
it; notifications and the location stay denied, without a question."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import processes
from harness import LauncherTestCase, wait_until

POINTER_LOCK = (
    "<body style='margin:0'><canvas id=c width=1280 height=800></canvas><script>"
    "c.onclick = () => c.requestPointerLock();"
    "document.onpointerlockchange = () => fetch('/locked?' + (document.pointerLockElement === c));"
    "fetch('/ready')</script>")


# The game asks for the microphone as voice chat does, says what it got,
# and asks once more from a new document.
VOICE_CHAT = ("<script>const report = got => fetch('/microphone?' + got).then(() => {"
              " if (!sessionStorage.asked) { sessionStorage.asked = 1; location.reload(); } });"
              "navigator.mediaDevices.getUserMedia({audio: true})"
              ".then(s => { s.getTracks().forEach(t => t.stop()); report('granted'); },"
              " e => report(e.name))</script>")


class SoundServer:
    """A PulseAudio server of the test's own whose one source, a silent one,
    is the microphone the engine finds, and whose one sink plays nowhere."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ossaria-pulse-")
        os.chmod(self.folder, 0o700)
        socket = os.path.join(self.folder, "native")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", f"module-native-protocol-unix socket={socket}", "-L", "module-null-source source_name=microphone",
             "-L", "module-null-sink sink_name=speakers"],
            env=dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = {"PULSE_SERVER": f"unix:{socket}"}
        try:
            wait_until(lambda: subprocess.run(["pactl", "list", "short", "sources"], capture_output=True, text=True,
                                              env=dict(os.environ, **self.env)).stdout.strip(),
                       what="the sound server's microphone")
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        processes.end(self.process, 10)
        shutil.rmtree(self.folder, True)


class Permissions(LauncherTestCase):
    def sound_server(self):
        sound = SoundServer()
        self.addCleanup(sound.stop)
        return sound.env

    def test_the_microphone_after_a_question_naming_the_server_held_for_the_run(self):
        sound = self.sound_server()
        # The player's answer, and what the game gets each time it asks.
        cases = [("yes", "Right", "granted"), ("no", "Escape", "NotAllowedError")]
        for name, keys, got in cases:
            with self.subTest(name):
                self.fresh()
                game = self.server({"/": VOICE_CHAT, "/microphone": ""})
                launcher = self.launch(game.origin, **sound)
                question = launcher.wait_dialog(f"{game.origin} asks to use your microphone")
                launcher.answer(question, *([keys, "Return"] if keys == "Right" else [keys]))
                self.assertEqual(game.wait_for_query("/microphone"), got)
                # Asked again in the same run: the answer holds, no question.
                wait_until(lambda: game.paths().count("/microphone") == 2, what="the second request")
                self.assertEqual(game.queries("/microphone")[-1], got)
                self.assertEqual(launcher.dialogs(), {})

    def test_a_frame_the_game_does_not_delegate_to_is_denied_without_a_question(self):
        sound = self.sound_server()
        other = self.server({"/frame": VOICE_CHAT, "/microphone": ""})
        game = self.server({"/": "<iframe src='{other}/frame'></iframe>"})
        game.others(other)
        launcher = self.launch(game.origin, **sound)
        self.assertEqual(other.wait_for_query("/microphone"), "NotAllowedError")
        self.assertEqual(launcher.dialogs(), {})

    def test_pointer_lock_on_a_click(self):
        game = self.server({"/": POINTER_LOCK, "/ready": "", "/locked": ""})
        launcher = self.launch(game.origin)
        game.wait_for("/ready")
        self.display.run("xdotool", "mousemove", "--window", str(launcher.window), "640", "400", "click", "1",
                         check=True)
        self.assertEqual(game.wait_for_query("/locked"), "true")
        self.assertEqual(launcher.dialogs(), {})

    def test_notifications_and_location_are_denied_without_a_question(self):
        page = ("<script>Notification.requestPermission().then(p => fetch('/notifications?' + p));"
                "navigator.geolocation.getCurrentPosition(() => fetch('/location?given'),"
                " e => fetch('/location?' + e.code))</script>")
        game = self.server({"/": page, "/notifications": "", "/location": ""})
        launcher = self.launch(game.origin)
        self.assertEqual(game.wait_for_query("/notifications"), "denied")
        self.assertEqual(game.wait_for_query("/location"), "1")  # PERMISSION_DENIED
        self.assertEqual(launcher.dialogs(), {})

    def test_gamepads_and_the_microphone_and_camera_are_there(self):
        # No gamepad or camera can be made on this machine (no /dev/uinput,
        # no video device), so the APIs are what is checked; the microphone
        # comes from the test's own sound server above.
        page = ("<script>fetch('/apis?' + Array.isArray(navigator.getGamepads()) + ','"
                " + (typeof navigator.mediaDevices.getUserMedia))</script>")
        game = self.server({"/": page, "/apis": ""})
        self.launch(game.origin)
        self.assertEqual(game.wait_for_query("/apis"), "true,function")


if __name__ == "__main__":
    unittest.main()
