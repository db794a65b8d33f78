"""The compiled-in window icon, read from the committed pixels, as the ARGB
words of an X window's _NET_WM_ICON."""
import os

ICON = os.path.join(os.path.dirname(__file__), "..", "..", "assets", "window_icon.rgba")


def window_icon_pixels():
    with open(ICON, "rb") as file:
        rgba = file.read()
    return [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2] for i in range(0, len(rgba), 4)]
