"""Wine for the Windows tests: the one way a test starts a Windows program.

The build's Wine settings (WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES) are one
list, OSSARIA_WINE_ENVIRONMENT in cmake/mingw-w64-x86_64.cmake: CTest hands
it to every test, and a test passes it on through environment() here, with
its own display and any DLL overrides of its own added.
"""
import os
import shutil
import subprocess
import sys

import xvfb

# Room for the launcher's window at 144 dpi and for a fullscreen window.
SCREEN_SIZE = (2560, 1600)


class Display(xvfb.Display):
    """A display of the test's own; Wine takes its DPI from the prefix's
    registry (LogPixels), not from the X server."""

    def __init__(self):
        super().__init__(*SCREEN_SIZE, dpi=None)


def require(tool):
    path = shutil.which(tool)
    if path is None:
        sys.exit(f"'{tool}' is missing: run scripts/setup-debian windows")
    return path


def environment(display=None, overrides=(), **extra):
    """This process's environment for a Wine program: on `display` or on
    none, with `overrides` ("name=mode") added to WINEDLLOVERRIDES."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display.name
    if overrides:
        env["WINEDLLOVERRIDES"] = ";".join(filter(None, [env.get("WINEDLLOVERRIDES"), *overrides]))
    env.update(extra)
    return env


def run(arguments, display=None, overrides=(), timeout=120, **options):
    """`wine ARGUMENTS...` to its end, with nothing on its input."""
    return subprocess.run([require("wine")] + arguments, env=environment(display, overrides), timeout=timeout,
                          stdin=subprocess.DEVNULL, **options)


def start(arguments, display=None, extra=None, **options):
    """`wine ARGUMENTS...` left running, with nothing on its input."""
    return subprocess.Popen([require("wine")] + arguments, env=environment(display, **(extra or {})),
                            stdin=subprocess.DEVNULL, **options)


def server(*arguments):
    """wineserver for the tests' prefix, quietly; its exit status."""
    return subprocess.call([require("wineserver"), *arguments], env=environment(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
