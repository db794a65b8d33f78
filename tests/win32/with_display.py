#!/usr/bin/env python3
"""Runs a command on an X display of its own and stops the display after.

  with_display.py [--native-dll NAME] COMMAND...

COMMAND is the build's Wine command (`env` with the Wine settings, then
wine), which CMake hands to GoogleTest's discovery and to CTest alike.
--native-dll makes Wine load NAME.dll from the prefix's system32 rather than
its own: the word is added to the WINEDLLOVERRIDES that COMMAND sets, since
a ';' cannot pass through CMake's lists.
"""
import subprocess
import sys

import wine

arguments = sys.argv[1:]
native = []
while arguments[:1] == ["--native-dll"]:
    native.append(arguments[1])
    arguments = arguments[2:]
if native:
    arguments = [argument + "".join(f";{name}=n" for name in native)
                 if argument.startswith("WINEDLLOVERRIDES=") else argument
                 for argument in arguments]

with wine.Display() as display:
    status = subprocess.call(arguments, env=display.env())
sys.exit(status)
