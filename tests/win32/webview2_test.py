#!/usr/bin/env python3
"""ossaria.exe with its real WebView2 view under Wine, against the recorded
stand-in runtime of standin/ (Wine has no WebView2). One case a run:
  webview2_test.py CASE

Each launch gets an Xvfb, a data folder (APPDATA), a log and a command file
of its own; the stand-in's records and commands are described at the top of
standin/webview2_standin.cpp. The environment names the program beside the
stand-in (STANDIN_OSSARIA_EXE), the probe (WINDOW_PROBE) and the Wine prefix
(WINEPREFIX), as CTest sets them.
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

from launcher_test import VIEW_FAILURE, Dpi, Failure, check, equal, probe, run_case, wine, x_window
from xvfb import SCREEN, Display, require

SCREEN_SIZE = tuple(int(part) for part in SCREEN.split("x")[:2])
SERVER = "https://play.example"
SCRIPT_STARTS = ["Object.defineProperty(window, 'ipc'", "addEventListener('keydown'"]
OPTIONS = {
    "AdditionalBrowserArguments": "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                                  "--autoplay-policy=no-user-gesture-required",
    "Language": "de-DE",
    "TargetCompatibleBrowserVersion": "145.0.3800.47",
    "AreBrowserExtensionsEnabled": "0",
}
SETTINGS = {
    "IsStatusBarEnabled": "0", "AreDefaultContextMenusEnabled": "1", "IsZoomControlEnabled": "0",
    "AreDevToolsEnabled": "0", "IsScriptEnabled": "1", "IsGeneralAutofillEnabled": "1", "IsPinchZoomEnabled": "0",
    "IsSwipeNavigationEnabled": "0", "IsNonClientRegionSupportEnabled": "1",
}
EVENTS = ["NavigationStarting", "NewWindowRequested", "WebMessageReceived", "FrameCreated", "ProcessFailed",
          "WindowCloseRequested", "ContainsFullScreenElementChanged"]
COMPLETIONS = ["CreateCoreWebView2EnvironmentCompleted", "CreateCoreWebView2ControllerCompleted",
               "AddScriptToExecuteOnDocumentCreatedCompleted", "AddScriptToExecuteOnDocumentCreatedCompleted"]
FIRST_PAGES = ("navigate", "navigate-to-string")
FATAL_STATUS = 101


def windows_path(path):
    # The program is started through cmd, whose command line takes no quotes
    # around a path here.
    check(" " not in path, f"a path with a space cannot be handed to cmd: {path!r}")
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def unescape(text):
    out, at = [], 0
    while at < len(text):
        if text[at] == "\\" and at + 1 < len(text):
            out.append({"t": "\t", "r": "\r", "n": "\n"}.get(text[at + 1], text[at + 1]))
            at += 2
        else:
            out.append(text[at])
            at += 1
    return "".join(out)


class Launcher:
    """standin/ossaria.exe on a display, data folder, log and command file of
    its own, until it ends."""

    def __init__(self, saved=None, fail=None, display=None, environment=None):
        self.saved = saved
        self.fail = fail
        self.shared_display = display
        self.extra_environment = environment or {}

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="ossaria-webview2-")
        self.app_data = os.path.join(self.folder, "appdata")
        self.data = os.path.join(self.app_data, "ossaria")
        os.makedirs(self.data)
        if self.saved is not None:
            with open(self.saved_file(), "w") as file:
                file.write(self.saved)
        self.log = os.path.join(self.folder, "log")
        self.commands = os.path.join(self.folder, "commands")
        open(self.commands, "w").close()
        self.display = self.shared_display or Display()
        environment = dict(os.environ, DISPLAY=self.display.name, OSSARIA_STANDIN_LOG=windows_path(self.log),
                           OSSARIA_STANDIN_COMMANDS=windows_path(self.commands), **self.extra_environment)
        environment.pop("WAYLAND_DISPLAY", None)
        if self.fail:
            environment["OSSARIA_STANDIN_FAIL"] = self.fail
        # Wine sets APPDATA for a program started from outside, whatever the
        # environment says; one started by another Windows program inherits.
        line = f"set APPDATA={windows_path(self.app_data)}&&{windows_path(os.environ['STANDIN_OSSARIA_EXE'])}"
        self.process = subprocess.Popen([wine(), "cmd", "/c", line], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            subprocess.run([wine(), os.environ["WINDOW_PROBE"], "close", "Ossaria"], env=self.probe_environment(),
                           timeout=60, capture_output=True)
            try:
                self.process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.communicate()
        if self.shared_display is None:
            self.display.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def saved_file(self):
        return os.path.join(self.data, "server.txt")

    def saved_text(self):
        try:
            with open(self.saved_file(), "rb") as file:
                return file.read().decode()
        except FileNotFoundError:
            return None

    def records(self):
        try:
            with open(self.log, "rb") as file:
                text = file.read().decode()
        except FileNotFoundError:
            return []
        return [[unescape(field) for field in line.split("\t")] for line in text.split("\n")[:-1]]

    def wait_for(self, what, matches, after=0, timeout=60):
        """The index of the first record from `after` on that matches."""
        deadline = time.monotonic() + timeout
        while True:
            records = self.records()
            for index in range(after, len(records)):
                if matches(records[index]):
                    return index
            if self.process.poll() is not None:
                raise Failure(f"the launcher ended (status {self.process.returncode}) before {what}: "
                              f"{self.process.stderr.read()!r}")
            if time.monotonic() > deadline:
                raise Failure(f"no {what} in {len(records)} records")
            time.sleep(0.05)

    def wait_record(self, *fields, after=0):
        return self.wait_for("record " + "\t".join(fields), lambda record: record[:len(fields)] == list(fields), after)

    def ready(self):
        """The index of the first page's navigation-starting record."""
        first = self.wait_for("first page", lambda record: record[0] in FIRST_PAGES)
        return self.wait_record("navigation-starting", after=first)

    def command(self, *fields):
        """Carries out one command; the index of its done record. The one
        before has been carried out, so the next done is this one's."""
        start = len(self.records())
        with open(self.commands, "a") as file:
            file.write("\t".join(escape(field) for field in fields) + "\n")
        index = self.wait_record("done", after=start)
        records = self.records()
        equal(records[index], ["done", fields[0]], "command carried out")
        check(records[index - 1][:1] != ["bad-command"], f"the stand-in refused {fields!r}")
        return index

    def probe_environment(self):
        environment = dict(os.environ, DISPLAY=self.display.name)
        environment.pop("WAYLAND_DISPLAY", None)
        return environment

    def probe(self, *arguments):
        return probe(self.display, *arguments)

    def end(self, timeout=60):
        """Exit status and standard error."""
        try:
            _, errors = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end")
        return self.process.returncode, errors

    def close(self):
        self.probe("close", "Ossaria")
        status, errors = self.end()
        equal(errors, "", "standard error")
        equal(status, 0, "exit status")


def last(records, name, before=None):
    found = [record for record in records[:before] if record[0] == name]
    check(found, f"no {name} record")
    return found[-1]


def x_geometry(display):
    window, environment = x_window(display)
    result = subprocess.run([require("xwininfo"), "-id", window], env=environment, capture_output=True, text=True)
    values = dict(line.strip().split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
    return tuple(int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


# --- start-up -------------------------------------------------------------------

def first_content():
    rows = [
        (None, lambda record: record[0] == "navigate-to-string" and 'value=""' in record[1], "about:blank"),
        ("https://host.example\n", lambda record: record == ["navigate", "https://host.example"],
         "https://host.example"),
    ]
    seen = []
    for saved, expected, origin in rows:
        with Launcher(saved) as launcher:
            index = launcher.ready()
            records = launcher.records()
            first = [record for record in records if record[0] in FIRST_PAGES]
            check(expected(first[0]), f"with server.txt {saved!r} the first page is {first[0][:2]!r}")
            equal(len(first), 1, "first pages")
            equal(records[index], ["navigation-starting", origin, "cancel=0"], "the first page's navigation")
            launcher.close()
        seen.append(f"{first[0][0]} {origin}")
    return ", ".join(seen)


def options_and_settings_before_the_first_page():
    with Launcher(environment={"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"}) as launcher:
        launcher.ready()
        records = launcher.records()
        first = next(index for index, record in enumerate(records) if record[0] in FIRST_PAGES)
        before = records[:first]
        equal(last(before, "create-environment"),
              ["create-environment", "(null)", windows_path(launcher.data)], "browser folder and user data folder")
        options = [record[1:] for record in before if record[0] == "option"]
        equal(dict(options), OPTIONS, "options")
        equal(len(options), len(OPTIONS), "options read")
        settings = [tuple(record[1:]) for record in before if record[0] == "setting"]
        equal(dict(settings), SETTINGS, "settings")
        equal(len(settings), len(SETTINGS), "settings put (each once)")
        scripts = [record[1] for record in before if record[0] == "add-script"]
        equal(len(scripts), len(SCRIPT_STARTS), "scripts added before the first page")
        for script, start in zip(scripts, SCRIPT_STARTS):
            check(script.startswith(start), f"script {script[:60]!r}... should start {start!r}")
        subscribed = {record[1] for record in before if record[0] == "subscribe"}
        missing = [event for event in EVENTS if event not in subscribed]
        check(not missing, f"not subscribed before the first page: {missing}")
        launcher.close()
    return f"{len(options)} options, {len(settings)} settings, {len(scripts)} scripts, then the first page"


# --- page messages ----------------------------------------------------------------

def setup_page_connects():
    with Launcher() as launcher:
        launcher.ready()
        done = launcher.command("message", "top", "about:blank", "string", SERVER + "/lobby")
        index = launcher.wait_for("navigate", lambda record: record[0] == "navigate", after=done)
        equal(launcher.records()[index], ["navigate", SERVER], "navigation after Connect")
        equal(launcher.saved_text(), SERVER, "server.txt")
        launcher.wait_record("navigation-starting", SERVER, "cancel=0", after=index)
        launcher.close()
    return f"server.txt {SERVER}, navigate {SERVER}, allowed"


def change_server_from_a_nested_frame():
    with Launcher(SERVER) as launcher:
        launcher.ready()
        launcher.command("frame-created", "top", "f1")
        launcher.command("frame-created", "f1", "f2")
        done = launcher.command("message", "f2", SERVER + "/x", "string", "change-server")
        index = launcher.wait_record("navigate-to-string", after=done)
        page = launcher.records()[index][1]
        check(f'value="{SERVER}"' in page, "the setup page does not hold the address in force")
        equal(launcher.saved_text(), SERVER, "server.txt")
        launcher.close()
    return f'navigate-to-string with value="{SERVER}"'


def messages_that_change_nothing():
    rows = [
        ("a JSON address from the setup page", ("top", "about:blank", "json", f'"{SERVER}"')),
        ("a JSON change-server", ("top", "about:blank", "json", '"change-server"')),
        ("an address from a child frame of the setup page", ("f1", "about:blank", "string", SERVER)),
        ("an address from a top-level page of no server in force", ("top", "https://evil.example/", "string",
                                                                      SERVER)),
    ]
    problems = []
    with Launcher() as launcher:
        launcher.ready()
        launcher.command("frame-created", "top", "f1")
        for name, message in rows:
            start = launcher.command("message", *message)
            # Page messages reach the core in order: once the setup page
            # asked for after it is shown, the row's message was handled.
            barrier = launcher.command("message", "top", "about:blank", "string", "change-server")
            shown = launcher.wait_record("navigate-to-string", after=barrier)
            pages = [record[0] for record in launcher.records()[start:shown + 1] if record[0] in FIRST_PAGES]
            if pages != ["navigate-to-string"]:
                problems.append(f"{name}: {pages}")
        if launcher.saved_text() is not None:
            problems.append(f"server.txt written: {launcher.saved_text()!r}")
        launcher.close()
    check(not problems, "; ".join(problems))
    return f"{len(rows)} messages, none acted on"


# --- navigation ----------------------------------------------------------------------

def navigation_policy():
    navigations = [
        (SERVER + "/next", "cancel=0"),
        ("https://evil.example/", "cancel=1"),
        ("http://play.example/", "cancel=1"),
        ("https://play.example.evil.example/", "cancel=1"),
        ("about:blank", "cancel=0"),
        ("data:text/html,hello", "cancel=0"),
    ]
    windows = [SERVER + "/popup", "https://evil.example/"]
    problems = []
    with Launcher(SERVER) as launcher:
        launcher.ready()
        for uri, expected in navigations:
            done = launcher.command("navigation-starting", uri)
            found = last(launcher.records(), "navigation-starting", done)
            if found != ["navigation-starting", uri, expected]:
                problems.append(f"{uri}: {found[1:]}")
        for uri in windows:
            start = len(launcher.records())
            done = launcher.command("new-window", uri)
            records = launcher.records()[start:done]
            if ["new-window", uri, "handled=1"] not in records:
                problems.append(f"new window {uri}: {records}")
            if any(record[0] in FIRST_PAGES for record in records):
                problems.append(f"new window {uri} navigated the view")
        launcher.close()
    check(not problems, "; ".join(problems))
    return f"{len(navigations)} navigations decided, {len(windows)} new windows handled"


# --- the window ----------------------------------------------------------------------------

def bounds_and_focus(dpi):
    width, height = 1280 * dpi // 96, 800 * dpi // 96
    with Dpi(dpi), Launcher(SERVER) as launcher:
        launcher.ready()
        found = launcher.probe("find", "Ossaria")
        equal(found["client"], f"{width} {height}", "client size")
        records = launcher.records()
        created = next(index for index, record in enumerate(records) if record[0] == "create-controller")
        check(any(record[0] == "move-focus" for record in records[created:]),
              "no move-focus after the controller was made")
        equal(last(records, "bounds"), ["bounds", "0", "0", str(width), str(height)], "the view's bounds")
        launcher.close()
    return f"bounds 0 0 {width} {height} at {dpi} DPI, focus moved"


def bounds_and_focus_at_96_dpi():
    return bounds_and_focus(96)


def bounds_and_focus_at_144_dpi():
    return bounds_and_focus(144)


def fullscreen_and_back():
    keys = ("client", "frame", "overlapped_window", "visible", "topmost")

    def settled(launcher, wanted, what):
        for _ in range(50):
            found = launcher.probe("find", "Ossaria")
            if wanted(found):
                return found
            time.sleep(0.2)
        raise Failure(f"{what}: the window is {[(key, found.get(key)) for key in keys]}")

    with Launcher(SERVER) as launcher:
        launcher.ready()
        before = launcher.probe("find", "Ossaria")
        geometry = x_geometry(launcher.display)
        launcher.command("fullscreen", "1")
        screen = f"{SCREEN_SIZE[0]} {SCREEN_SIZE[1]}"
        settled(launcher, lambda found: found["client"] == screen and found["frame"] == "0 0",
                "fullscreen 1 should fill the screen without a frame")
        equal(x_geometry(launcher.display), (0, 0) + SCREEN_SIZE, "X window in fullscreen")
        equal(last(launcher.records(), "bounds"), ["bounds", "0", "0", *screen.split()], "bounds in fullscreen")
        launcher.command("fullscreen", "0")
        settled(launcher, lambda found: all(found[key] == before[key] for key in keys),
                "fullscreen 0 should bring the window back")
        equal(x_geometry(launcher.display), geometry, "X window after fullscreen")
        equal(last(launcher.records(), "bounds"), ["bounds", "0", "0", *before["client"].split()],
              "bounds after fullscreen")
        launcher.close()
    return f"{screen} without a frame, then back to client {before['client']}"


# --- failures and the end -----------------------------------------------------------------------

def injected_failures_stop_with_101():
    # Each failure with the words its reason must hold.
    rows = [
        ("loader", ["0x80070002"]),
        ("environment", ["0x80070005"]),
        ("controller", ["0x80004004"]),
        ("setting:IsZoomControlEnabled", ["IsZoomControlEnabled", "0x80070005"]),
        ("interface:ICoreWebView2Settings9", ["ICoreWebView2Settings9", "0x80004002"]),
        ("interface:ICoreWebView2_4", ["ICoreWebView2_4", "0x80004002"]),
        ("script", ["0x80004005"]),
        ("subscribe:NavigationStarting", ["NavigationStarting", "0x80004005"]),
    ]
    problems = []
    with Display() as display:
        for fail, words in rows:
            with Launcher(fail=fail, display=display) as launcher:
                status, errors = launcher.end()
            missing = [word for word in words if word.lower() not in errors.lower()]
            if status != FATAL_STATUS or not errors.startswith(VIEW_FAILURE) or errors.count("\n") != 1:
                problems.append(f"{fail}: status {status}, standard error {errors!r}")
            elif missing:
                problems.append(f"{fail}: the reason does not name {missing}: {errors.strip()!r}")
    check(not problems, "; ".join(problems))
    return f"{len(rows)} failures, each status 101 with its reason"


def close_frees_every_handler():
    with Launcher(SERVER) as launcher:
        launcher.ready()
        launcher.command("frame-created", "top", "f1")
        launcher.command("frame-created", "f1", "f2")
        launcher.close()
        records = launcher.records()
    check(["close-controller"] in records, "the controller was not closed")
    subscribed = collections.Counter(record[1] for record in records if record[0] == "subscribe")
    freed = collections.Counter(record[1] for record in records if record[0] == "handler-freed")
    held = subscribed - freed
    check(not held, f"handlers still held at the end: {sorted(held.elements())}")
    completions = freed - subscribed
    equal(sorted(completions.elements()), sorted(COMPLETIONS), "completion handlers freed")
    over = [record for record in records if record[0] == "over-release"]
    check(not over, f"released more often than referenced: {over}")
    check(["unloaded"] in records, "the stand-in was not unloaded at the end")
    held = [record[1:] for record in records if record[0] == "held"]
    check(not held, f"objects still referenced by the view at the end: {held}")
    return f"{sum(subscribed.values())} subscriptions, {len(COMPLETIONS)} completions and every object freed, exit 0"


CASES = {case.__name__: case for case in [
    first_content, options_and_settings_before_the_first_page, setup_page_connects,
    change_server_from_a_nested_frame, messages_that_change_nothing, navigation_policy,
    bounds_and_focus_at_96_dpi, bounds_and_focus_at_144_dpi, fullscreen_and_back,
    injected_failures_stop_with_101, close_frees_every_handler]}

if __name__ == "__main__":
    run_case(CASES)
