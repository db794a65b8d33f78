"""Another program's link to drag: a small GTK window, as a chat or a file
manager offers one, under the test's display. Run by the system's Python,
which has the GObject bindings:
    /usr/bin/python3 drag_source.py URI X Y
shows a window titled "drag source" at X, Y whose whole area drags URI in
the forms browsers take a link in (a URI list, Mozilla's URL, plain text),
and prints "ready" once it is shown."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

TITLE = "drag source"
URI_LIST, MOZ_URL, NETSCAPE_URL, TEXT = range(4)
TARGETS = [("text/uri-list", 0, URI_LIST), ("text/x-moz-url", 0, MOZ_URL),
           ("_NETSCAPE_URL", 0, NETSCAPE_URL), ("UTF8_STRING", 0, TEXT), ("text/plain", 0, TEXT)]


def main():
    uri, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window(title=TITLE)
    window.set_default_size(160, 120)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    entries = [Gtk.TargetEntry.new(name, flags, info) for name, flags, info in TARGETS]
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, entries, Gdk.DragAction.COPY | Gdk.DragAction.LINK)

    def data_get(_widget, _context, selection, info, _time):
        if info == URI_LIST:
            selection.set_uris([uri])
        elif info == MOZ_URL:
            selection.set(selection.get_target(), 16, (uri + "\n" + uri).encode("utf-16-le"))
        elif info == NETSCAPE_URL:
            selection.set(selection.get_target(), 8, (uri + "\n" + uri).encode())
        else:
            selection.set_text(uri, -1)

    area.connect("drag-data-get", data_get)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
