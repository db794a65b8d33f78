#!/usr/bin/env python3
"""The committed icon files are exactly what the generator draws."""
import filecmp
import os
import subprocess
import sys
import tempfile

assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, os.path.join(assets, "make_icons.py"), out], check=True)
    drawn = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
    different = [name for name in drawn
                 if not filecmp.cmp(os.path.join(out, name), os.path.join(assets, name), shallow=False)]
    for name in different:
        print(f"{name} differs from what make_icons.py draws; run assets/make_icons.py")
    print(f"{len(drawn) - len(different)} passed, {len(different)} failed")
    sys.exit(1 if different else 0)
