#!/usr/bin/env python3
"""Runs a command on an Xvfb display of its own and stops the display after.

  with_display.py [--native-dll NAME] COMMAND...

--native-dll makes Wine load NAME.dll from the prefix's system32 rather than
its own; the word is added to WINEDLLOVERRIDES as the command sets it
(through env), since a ';' cannot pass through CMake's lists.
"""
import os
import subprocess
import sys

from xvfb import Display

arguments = sys.argv[1:]
native = []
while arguments[:1] == ["--native-dll"]:
    native.append(arguments[1])
    arguments = arguments[2:]
if native:
    arguments = [argument + "".join(f";{name}=n" for name in native)
                 if argument.startswith("WINEDLLOVERRIDES=") else argument
                 for argument in arguments]

with Display() as display:
    environment = dict(os.environ, DISPLAY=display.name)
    status = subprocess.call(arguments, env=environment)
sys.exit(status)
