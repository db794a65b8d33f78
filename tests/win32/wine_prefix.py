#!/usr/bin/env python3
"""The Windows tests' shared Wine prefix.

  wine_prefix.py up FAKE_DWMAPI   a new prefix in a temporary folder, linked
                                  from WINEPREFIX, with Wine's server and
                                  services running
  wine_prefix.py down             stops them and removes the prefix

The server and services are started here with their output on /dev/null:
started by a test instead, they would keep that test's output pipe open
and CTest would wait for them.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import wine


def remove(prefix):
    if os.path.islink(prefix):
        target = os.path.realpath(prefix)
        os.unlink(prefix)
        shutil.rmtree(target, ignore_errors=True)
    elif os.path.isdir(prefix):
        shutil.rmtree(prefix, ignore_errors=True)


def up(prefix, fake_dwmapi):
    wine.server("-k")
    remove(prefix)
    folder = tempfile.mkdtemp(prefix="ossaria-wine-")
    os.symlink(folder, prefix)
    if wine.server("-p") != 0:
        sys.exit("wineserver -p failed")
    # Made on a display, so that Wine records a real screen rather than its
    # fallback for no display.
    with wine.Display() as display:
        wine.run(["wineboot", "--init"], display, timeout=240, check=True, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    if not os.path.isdir(system32):
        sys.exit(f"wineboot made no {system32}")
    # Loaded only where WINEDLLOVERRIDES asks for a native dwmapi.
    shutil.copyfile(fake_dwmapi, os.path.join(system32, "dwmapi.dll"))
    print(f"Wine prefix ready in {folder}")


def down(prefix):
    wine.server("-k")
    remove(prefix)
    print("Wine prefix removed")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "up":
        up(os.environ["WINEPREFIX"], sys.argv[2])
    elif len(sys.argv) == 2 and sys.argv[1] == "down":
        down(os.environ["WINEPREFIX"])
    else:
        sys.exit(__doc__)
