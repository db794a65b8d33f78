"""A Wayland desktop of its own for a test: sway on its headless backend,
drawing with pixman, with no input device of its own. sway refuses to run
as root, so under root (CI) it runs as `nobody`, in a runtime folder that
user owns (mode 0700); the tests' own clients stay root, which reaches the
socket anyway. As in a player's session, the clients find the socket by a
bare name in a runtime folder of their own (a link to it there), which is
all WebKit's sandbox gives a web process. Keys come
from wtype, screenshots from grim, windows from `swaymsg -t get_tree`.

    with Desktop(scale=2) as desktop:
        subprocess.run(command, env=desktop.env())
"""
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import processes

START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
TOOLS = ("sway", "swaymsg", "wtype", "grim")
UNPRIVILEGED_USER = "nobody"
# Every window floats, so it keeps the size it asks for; no border, so a
# window's rectangle is its content.
CONFIG = """xwayland disable
output HEADLESS-1 resolution {width}x{height} scale {scale}
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
"""
# wtype's sleep, in ms: an hour, well past any test's time limit.
KEYBOARD_HOLD_MS = 3_600_000
MODIFIERS = {"ctrl": "ctrl", "shift": "shift", "alt": "alt", "super": "logo"}


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        raise RuntimeError(f"missing Wayland test tools: {' '.join(missing)} (run scripts/setup-debian test)")


class Desktop:
    """One headless output of `width`x`height` pixels at `scale`."""

    def __init__(self, width=2560, height=1600, scale=1):
        require_tools()
        self.runtime = tempfile.mkdtemp(prefix="ossaria-wayland-")
        # The clients' own runtime folder (GLib, dconf and PulseAudio want one).
        self.client_runtime = tempfile.mkdtemp(prefix="ossaria-wayland-client-")
        user = {}
        if os.geteuid() == 0:
            entry = pwd.getpwnam(UNPRIVILEGED_USER)
            os.chown(self.runtime, entry.pw_uid, entry.pw_gid)
            user = dict(user=entry.pw_uid, group=entry.pw_gid, extra_groups=[])
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as out:
            out.write(CONFIG.format(width=width, height=height, scale=scale))
        os.chmod(config, 0o644)
        self.log = os.path.join(self.client_runtime, "sway.log")
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
                       "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8", "WLR_BACKENDS": "headless",
                       "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        with open(self.log, "wb") as log:
            self.server = subprocess.Popen(["sway", "--config", config], env=environment, cwd=self.runtime,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, **user)
        self.keyboard = None
        try:
            self.socket, self.ipc = self._sockets()
            self.display_name = os.path.basename(self.socket)
            os.symlink(self.socket, os.path.join(self.client_runtime, self.display_name))
            self._wait(lambda: self.msg("-t", "get_outputs", check=False).returncode == 0, "sway's IPC")
            # A keyboard in the seat for the whole run: with none, the seat gains
            # one with each wtype call and the client, which binds it only then,
            # loses that call's first key.
            self.keyboard = subprocess.Popen(["wtype", "-s", str(KEYBOARD_HOLD_MS)], env=self.env(),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
            self._wait(lambda: "keyboard" in self.msg("-t", "get_seats").stdout, "a keyboard in the seat")
        except BaseException:
            self.stop()
            raise

    def _wait(self, condition, what):
        deadline = time.monotonic() + START_TIMEOUT
        while not condition():
            if self.server.poll() is not None:
                raise RuntimeError(f"sway ended with {self.server.returncode}: {self.server_log()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"timed out waiting for {what}: {self.server_log()}")
            time.sleep(0.05)

    def _sockets(self):
        found = {}

        def listed():
            for name in os.listdir(self.runtime):
                path = os.path.join(self.runtime, name)
                if name.startswith("wayland-") and not name.endswith(".lock"):
                    found["socket"] = path
                elif name.startswith("sway-ipc.") and name.endswith(".sock"):
                    found["ipc"] = path
            return len(found) == 2
        self._wait(listed, "sway's sockets")
        return found["socket"], found["ipc"]

    def server_log(self):
        with open(self.log, "rb") as log:
            return log.read().decode(errors="replace")[-2000:]

    def env(self, **extra):
        """This process's environment, on this desktop and no X display."""
        environment = dict(os.environ, WAYLAND_DISPLAY=self.display_name, SWAYSOCK=self.ipc,
                           XDG_RUNTIME_DIR=self.client_runtime)
        environment.pop("DISPLAY", None)
        environment.update(extra)
        return environment

    def run(self, *command, check=False):
        return subprocess.run(command, env=self.env(), capture_output=True, text=True, check=check)

    def msg(self, *arguments, check=True):
        return self.run("swaymsg", "--socket", self.ipc, *arguments, check=check)

    def key(self, *keys):
        """Keys as xdotool names them: "ctrl+shift+s", "Return"."""
        arguments = []
        for chord in keys:
            *modifiers, key = chord.split("+")
            names = [MODIFIERS[m.lower()] for m in modifiers]
            for name in names:
                arguments += ["-M", name]
            arguments += ["-k", key]
            for name in reversed(names):
                arguments += ["-m", name]
        self.run("wtype", *arguments, check=True)

    def type(self, text):
        self.run("wtype", "-d", "20", "--", text, check=True)

    def windows(self):
        """Every window: sway's tree nodes that have a program behind them."""
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.msg("-t", "get_tree").stdout))
        return found

    def output(self):
        return next(o for o in json.loads(self.msg("-t", "get_outputs").stdout) if o["name"] == "HEADLESS-1")

    def set_scale(self, scale):
        self.msg("output", "HEADLESS-1", "scale", str(scale))

    def screenshot(self, rect, path=None):
        """(width, height, rgb bytes) of the screen's `rect` (sway's logical
        rectangle), in the output's pixels."""
        path = path or tempfile.mktemp(suffix=".png", dir=self.client_runtime)
        box = f"{rect['x']},{rect['y']} {rect['width']}x{rect['height']}"
        self.run("grim", "-g", box, path, check=True)
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True).stdout.split()
        raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        return int(size[0]), int(size[1]), raw, path

    def stop_server(self):
        """The compositor gone, as when the session ends."""
        processes.end(self.server, STOP_TIMEOUT)

    def stop(self):
        if self.keyboard is not None:
            processes.end(self.keyboard, STOP_TIMEOUT)
        processes.end(self.server, STOP_TIMEOUT)
        shutil.rmtree(self.runtime, True)
        shutil.rmtree(self.client_runtime, True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
