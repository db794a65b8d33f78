#!/usr/bin/env python3
"""The Windows tests' shared Wine prefix.

  wine_prefix.py up PREFIX FAKE_DWMAPI   a new prefix in a temporary folder,
                                         linked from PREFIX, with Wine's
                                         server and services running
  wine_prefix.py down PREFIX             stops them and removes the prefix

The server and services are started here with their output on /dev/null:
started by a test instead, they would keep that test's output pipe open
and CTest would wait for them.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from xvfb import Display, require

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def remove(prefix):
    if os.path.islink(prefix):
        target = os.path.realpath(prefix)
        os.unlink(prefix)
        shutil.rmtree(target, ignore_errors=True)
    elif os.path.isdir(prefix):
        shutil.rmtree(prefix, ignore_errors=True)


def up(prefix, fake_dwmapi):
    require("wine")
    wineserver = require("wineserver")
    subprocess.call([wineserver, "-k"], env=dict(os.environ, WINEPREFIX=prefix), **QUIET)
    remove(prefix)
    folder = tempfile.mkdtemp(prefix="ossaria-wine-")
    os.symlink(folder, prefix)
    environment = dict(os.environ, WINEPREFIX=prefix)
    subprocess.check_call([wineserver, "-p"], env=environment, **QUIET)
    # Made on a display, so that Wine records a real screen rather than its
    # fallback for no display.
    with Display() as display:
        subprocess.check_call(["wine", "wineboot", "--init"], env=dict(environment, DISPLAY=display.name),
                              timeout=240, **QUIET)
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    if not os.path.isdir(system32):
        sys.exit(f"wineboot made no {system32}")
    # Loaded only where WINEDLLOVERRIDES asks for a native dwmapi.
    shutil.copyfile(fake_dwmapi, os.path.join(system32, "dwmapi.dll"))
    print(f"Wine prefix ready in {folder}")


def down(prefix):
    subprocess.call([require("wineserver"), "-k"], env=dict(os.environ, WINEPREFIX=prefix), **QUIET)
    remove(prefix)
    print("Wine prefix removed")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "up":
        up(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "down":
        down(sys.argv[2])
    else:
        sys.exit(__doc__)
