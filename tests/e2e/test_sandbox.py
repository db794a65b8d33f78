"""The game's pages in WebKit's sandbox: the web process of a game page in
namespaces of its own, under a seccomp filter, seeing none of the player's
home; what a game uses still working there; and the machines where the
sandbox cannot be made."""
import os
import subprocess
import sys
import time
import unittest

from harness import LauncherTestCase, wait_until
from test_permissions import SoundServer

NO_USER_NAMESPACES = [sys.executable, "-B",
                      os.path.join(os.path.dirname(__file__), "..", "support", "no_user_namespaces.py")]
# bubblewrap's path covered by /dev/null, in a mount namespace of the launcher's own.
NO_BUBBLEWRAP = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                 'mount --bind /dev/null /usr/bin/bwrap && exec "$@"', "sh"]
NOBODY = 65534
AS_PLAYER = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
# Where WebKit finds the proxy it puts between a web process and the session bus.
DBUS_PROXY = "/usr/bin/xdg-dbus-proxy"
# The proxy hidden by an overlay whose upper layer holds a whiteout for it, or covered by
# /dev/null, in a mount namespace of the launcher's own; then the player's ids.
NO_DBUS_PROXY = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                 'w=$(mktemp -d) && chmod 755 "$w" && mknod "$w/xdg-dbus-proxy" c 0 0 && '
                 'mount -t overlay overlay -o "lowerdir=$w:/usr/bin" /usr/bin && exec "$@"', "sh"] + AS_PLAYER
DBUS_PROXY_NOT_EXECUTABLE = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                             f'mount --bind /dev/null {DBUS_PROXY} && exec "$@"', "sh"] + AS_PLAYER
GREEN = (0, 255, 0)
GAME = "<body style='background:#00ff00'><script>fetch('/shown')</script>"
PRINTED = "<body style='font-size:40px'>printed words<script>setTimeout(() => window.print(), 300)</script>"
MISSING = "ossaria: the game runs without the engine's sandbox: "
# The notice's dark bar (gtk_view.cpp, NOTICE_STYLE).
NOTICE_BACKGROUND = (0x15, 0x13, 0x1a)

# Each answer comes back as its own request, so a failure names what broke.
WHAT_A_GAME_USES = """<body><canvas width=8 height=8></canvas><script>
const report = (name, value) => fetch('/' + name + '?' + encodeURIComponent(value));
const context = document.querySelector('canvas').getContext('2d');
context.fillStyle = '#00ff00';
context.fillRect(0, 0, 8, 8);
report('canvas', Array.from(context.getImageData(4, 4, 1, 1).data).join('-'));
// Different widths only when fontconfig found real fonts for both.
const width = font => { context.font = '20px ' + font; return context.measureText('iiiiWWWW').width; };
report('fonts', width('monospace') !== width('serif'));
const audio = new AudioContext();
const tone = audio.createOscillator();
tone.connect(audio.destination);
tone.start();
audio.resume().then(() => report('audio', audio.state), e => report('audio', e.name));
</script>"""


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        return next(line.split(":", 1)[1].strip() for line in status if line.startswith(name + ":"))


def seccomp(pid):
    return status_field(pid, "Seccomp")


def mount_points(pid):
    """Where things are mounted in the process's mount namespace (mountinfo's fifth field, unescaped)."""
    with open(f"/proc/{pid}/mountinfo") as mounts:
        return [line.split()[4].encode().decode("unicode_escape") for line in mounts]


def own_everything(top, uid=NOBODY):
    for folder, folders, files in os.walk(top):
        for name in [folder] + [os.path.join(folder, f) for f in files + folders]:
            os.lchown(name, uid, uid)


class Sandbox(LauncherTestCase):
    def as_player(self, launcher, wrapper=AS_PLAYER):
        """The launcher run as the player runs it: an unprivileged user owning the home, with a user
        namespace of its own for bubblewrap and no capabilities."""
        own_everything(self.home)
        launcher.wrapper = wrapper
        return launcher

    def game_page_processes(self, launcher, server):
        server.wait_for("/shown")
        wait_until(lambda: launcher.shot().has_colour(GREEN), what="the game page on the screen")
        return wait_until(launcher.web_process_pids, what="the game page's web process")

    def assert_sandboxed(self, launcher):
        for pid in wait_until(launcher.web_process_pids, what="the page's web process"):
            self.assertNotEqual(namespace(pid, "mnt"), namespace(launcher.process.pid, "mnt"))

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)

    def test_a_game_page_runs_in_namespaces_of_its_own_and_sees_none_of_the_players_home(self):
        planted = os.path.join(self.home, "Documents", "planted.txt")
        self.write(planted, "the player's own")
        # Another program's cache, which WebKit would bind with the whole of ~/.cache.
        other_cache = os.path.join(self.home, ".cache", "another-program", "token")
        self.write(other_cache, "another program's own")
        server = self.server({"/": GAME, "/shown": ""})
        launcher = self.launcher()
        launcher.save(server.origin)
        self.as_player(launcher).start()
        pids = self.game_page_processes(launcher, server)
        profile_files = [launcher.saved_path, os.path.join(launcher.folder, "cookies.sqlite")]
        for path in [planted, other_cache] + profile_files:
            self.assertTrue(os.path.exists(path), path)
        own_cache = os.path.join(self.home, ".cache", "ossaria")
        for pid in pids:
            for kind in ("mnt", "pid", "net", "user"):
                self.assertNotEqual(namespace(pid, kind), namespace(launcher.process.pid, kind), kind)
            self.assertEqual(seccomp(pid), "2", "a seccomp filter")
            # As the player runs it: the player's id mapped into the user namespace, no capabilities.
            self.assertEqual(status_field(pid, "Uid").split()[0], str(NOBODY))
            with open(f"/proc/{pid}/uid_map") as uid_map:
                self.assertEqual(uid_map.read().split()[:3], [str(NOBODY), str(NOBODY), "1"])
            self.assertEqual(int(status_field(pid, "CapEff"), 16), 0, "no capabilities")
            root = f"/proc/{pid}/root"
            self.assertTrue(os.path.isdir(root + "/usr/lib"), "the sandbox's own root, read through /proc")
            # The saved address and the cookies are the UI and network processes' business.
            for path in [planted, other_cache] + profile_files:
                self.assertFalse(os.path.exists(root + path), path)
            # The one folder of the profile the web process uses itself, which WebKit mounts.
            self.assertTrue(os.path.isdir(root + os.path.join(launcher.folder, "mediakeys")))
            # Of the player's cache, only the launcher's own folder.
            cache_mounts = [m for m in mount_points(pid) if m.startswith(os.path.join(self.home, ".cache"))]
            self.assertTrue(cache_mounts, "the launcher's cache is mounted")
            for mount in cache_mounts:
                self.assertTrue(mount == own_cache or mount.startswith(own_cache + "/"), mount)
        self.assertEqual(launcher.stderr(), "")

    def test_what_a_game_uses_works_inside_it(self):
        sound = SoundServer()
        self.addCleanup(sound.stop)
        server = self.server({"/": WHAT_A_GAME_USES, "/canvas": "", "/fonts": "", "/audio": ""})
        # The sound server where a desktop has it, in the runtime folder's pulse/, named by no variable.
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.symlink(os.path.dirname(sound.env["PULSE_SERVER"][len("unix:"):]), os.path.join(runtime, "pulse"))
        launcher = self.launch(server.origin, XDG_RUNTIME_DIR=runtime)
        self.assertEqual(server.wait_for_query("/canvas"), "0-255-0-255")
        self.assertEqual(server.wait_for_query("/fonts"), "true")
        self.assertEqual(server.wait_for_query("/audio"), "running")

        # The tone reaches the sound server from inside the sandbox.
        def playing():
            return subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True,
                                  env=dict(os.environ, **sound.env)).stdout.strip()
        wait_until(playing, what="the page's sound at the sound server")
        self.assert_sandboxed(launcher)
        # Of the sound server's folder, only its socket is in the sandbox.
        for pid in launcher.web_process_pids():
            mounts = [m for m in mount_points(pid) if m.startswith(runtime)]
            self.assertIn(os.path.join(runtime, "pulse", "native"), mounts)
            self.assertNotIn(os.path.join(runtime, "pulse"), mounts)

    def test_a_page_prints_to_a_file_from_inside_it(self):
        server = self.server({"/": PRINTED})
        launcher = self.launcher()
        launcher.save(server.origin)
        # GTK's print-to-file printer writes into the current folder.
        self.as_player(launcher, AS_PLAYER + ["env", "--chdir", self.home]).start()
        dialog = launcher.wait_dialog("Print")
        output = os.path.join(self.home, "output.pdf")

        def printed():
            # The printer list fills in after the dialog shows: choose its one printer, Print, until it has.
            if dialog in launcher.dialogs():
                launcher.answer(dialog, "Down")
                launcher.answer(dialog, "alt+p")
            try:
                return wait_until(lambda: os.path.exists(output) and os.path.getsize(output) > 0, 2.0)
            except AssertionError:
                return False
        wait_until(printed, what="the printed file")
        wait_until(lambda: launcher.dialogs() == {}, what="the print dialog gone")
        with open(output, "rb") as file:
            self.assertEqual(file.read(5), b"%PDF-")
        self.assert_sandboxed(launcher)

    def test_where_the_sandbox_cannot_be_made_the_game_starts_without_it_and_says_why(self):
        # (machine, OSSARIA_SANDBOX, what standard error says)
        cases = [
            ("no user namespaces", None, MISSING + "bwrap: Creating new namespace failed"),
            ("no user namespaces", "off", ""),
            ("no bubblewrap", None, MISSING + "/usr/bin/bwrap is not installed"),
            ("this one", "off", ""),
        ]
        for machine, variable, said in cases:
            with self.subTest(machine=machine, variable=variable):
                self.fresh()
                server = self.server({"/": GAME, "/shown": ""})
                launcher = self.launcher(**({"OSSARIA_SANDBOX": variable} if variable else {}))
                launcher.save(server.origin)
                # Each as the player runs it.
                self.as_player(launcher, {"no user namespaces": NO_USER_NAMESPACES,
                                          "no bubblewrap": NO_BUBBLEWRAP + AS_PLAYER}.get(machine, AS_PLAYER))
                launcher.start()
                pids = self.game_page_processes(launcher, server)
                for pid in pids:
                    self.assertEqual(namespace(pid, "mnt"), namespace(launcher.process.pid, "mnt"))
                self.assertIsNone(launcher.process.poll(), "still running")
                self.assertEqual(server.paths().count("/shown"), 1, "the page loaded once")
                if said:
                    self.assertTrue(launcher.stderr().startswith(said), launcher.stderr())
                    self.assertEqual(launcher.stderr().count("\n"), 1, launcher.stderr())
                    # The window says so too, over the game.
                    wait_until(lambda: launcher.shot().has_colour(NOTICE_BACKGROUND), what="the notice")
                else:
                    self.assertEqual(launcher.stderr(), "")
                    time.sleep(1)
                    self.assertFalse(launcher.shot().has_colour(NOTICE_BACKGROUND), "no notice")
                launcher.process.terminate()
                self.assertEqual(launcher.wait(), 0)

    def test_every_start_that_worked_without_the_sandbox_works_with_it(self):
        def data_folder_is_a_file(home):
            os.makedirs(os.path.join(home, "data"))
            self.write(os.path.join(home, "data", "ossaria"), "not a folder")

        def data_folder_of_another_user(home):
            os.makedirs(os.path.join(home, "data", "ossaria"), mode=0o700)

        def config_folder_is_a_file(home):
            self.write(os.path.join(home, ".config"), "not a folder")

        # (case, how the home is spoilt, wrapper, whether the page is in the sandbox, standard error's start)
        cases = [
            ("a file where the data folder should be", data_folder_is_a_file, AS_PLAYER, True, ""),
            ("a data folder the player can't enter", data_folder_of_another_user, AS_PLAYER, True, ""),
            ("a session bus and its proxy", None, AS_PLAYER, True, ""),
            ("xdg-dbus-proxy missing", None, NO_DBUS_PROXY, False, MISSING + DBUS_PROXY),
            ("xdg-dbus-proxy not executable", None, DBUS_PROXY_NOT_EXECUTABLE, False, MISSING + DBUS_PROXY),
            ("a file where the configuration folder should be", config_folder_is_a_file, AS_PLAYER, False,
             MISSING + "bwrap can't bind " + os.path.join("{home}", ".config")),
        ]
        for case, spoil, wrapper, sandboxed, said in cases:
            with self.subTest(case):
                self.fresh()
                server = self.server({"/": GAME, "/shown": ""})
                # WebKit proxies a bus it is given by path; the proxy need not reach it to start.
                launcher = self.launcher(DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.home, "bus"))
                if spoil is not data_folder_is_a_file and spoil is not data_folder_of_another_user:
                    launcher.save(server.origin)
                if spoil:
                    spoil(self.home)
                self.as_player(launcher, wrapper)
                if spoil is data_folder_of_another_user:
                    os.chown(launcher.folder, 0, 0)
                launcher.start()
                if spoil in (data_folder_is_a_file, data_folder_of_another_user):
                    # Nothing saved can be read: the setup page, and the address holds for this run.
                    try:
                        launcher.wait_setup_page()
                    except AssertionError as error:
                        raise AssertionError(f"{error}; standard error: {launcher.stderr()}") from None
                    launcher.connect(server.origin)
                pids = self.game_page_processes(launcher, server)
                for pid in pids:
                    self.assertEqual(namespace(pid, "mnt") != namespace(launcher.process.pid, "mnt"), sandboxed)
                self.assertIsNone(launcher.process.poll(), "still running")
                stderr = launcher.stderr()
                if said:
                    self.assertTrue(stderr.startswith(said.format(home=self.home)), stderr)
                else:
                    self.assertNotIn("bwrap", stderr)
                    self.assertNotIn(MISSING, stderr)
                launcher.process.terminate()
                self.assertEqual(launcher.wait(), 0)


if __name__ == "__main__":
    unittest.main()
