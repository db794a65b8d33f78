"""The helper that reads a display (each program has its own, from
tests/support/xvfb.py, which also presses its keys), and the window's size."""
import os
import subprocess
import time


def xprobe(build, display, *arguments, timeout=30):
    return subprocess.run([os.path.join(build, "bench", "ossaria_xprobe"), *map(str, arguments)],
                          env=display.env(), capture_output=True, text=True, timeout=timeout)


def largest_window(build, display, wait=10.0):
    """(id, x, y, width, height) of the display's largest window, once there is one."""
    deadline = time.monotonic() + wait
    while True:
        done = xprobe(build, display, "window")
        if done.returncode == 0 and done.stdout.split():
            return tuple(int(v) for v in done.stdout.split())
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def full_size(build, display, wait_s=8.0):
    """surf opens at 800 x 600 and may size itself again as it maps: resized
    until 1280 x 800 holds, as the others open, since memory and frames
    follow the window's area."""
    deadline = time.monotonic() + wait_s
    window = largest_window(build, display)
    while window and window[3:] != (1280, 800) and time.monotonic() < deadline:
        display.run("xdotool", "windowsize", str(window[0]), "1280", "800", timeout=10)
        time.sleep(0.3)
        window = largest_window(build, display)
    return window
