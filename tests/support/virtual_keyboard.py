"""A keyboard and a pointer for a Wayland test desktop; the keyboard with a real keymap: the US layout
as X11's xkb data spells it, compiled by xkbcomp, handed to the compositor
through the virtual-keyboard protocol (zwp_virtual_keyboard_v1, which sway
offers). wtype uploads a keymap of its own with only the keys it types, in
which GTK's key bindings (Ctrl+A in a field) find nothing; a client seeing
this keyboard sees a player's.

The client speaks the Wayland wire protocol itself (a message is the
object's id, then its size and opcode, then its arguments; an fd travels
beside it as SCM_RIGHTS): Debian has no Python binding for it.

    keyboard = VirtualKeyboard(socket_path)
    keyboard.key("ctrl+a", "BackSpace")
    keyboard.type("http://127.0.0.1:8000")
    keyboard.click(x, y, button=3)   # the virtual pointer (zwlr_virtual_pointer_v1)
"""
import os
import socket
import struct
import subprocess
import tempfile
import time

# The keymap source: the pieces setxkbmap would choose for "pc105" and "us".
KEYMAP_SOURCE = """xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" };
};
"""
XKB_DATA = "/usr/share/X11/xkb"
KEYMAP_FORMAT_XKB_V1 = 1
# The real modifiers' bits in that keymap (xkb's Shift, Control, Mod1).
MODIFIER_BITS = {"shift": 1, "ctrl": 4, "alt": 8}
MODIFIER_KEYS = {"shift": 42, "ctrl": 29, "alt": 56}  # KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_LEFTALT

# linux/input-event-codes.h
LETTERS = {**{c: 16 + i for i, c in enumerate("qwertyuiop")}, **{c: 30 + i for i, c in enumerate("asdfghjkl")},
           **{c: 44 + i for i, c in enumerate("zxcvbnm")}}
DIGITS = {c: 2 + i for i, c in enumerate("1234567890")}
NAMED = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "space": 57, "F10": 68, "Up": 103, "Down": 108,
         "Left": 105, "Right": 106, "Home": 102, "End": 107, "Menu": 127, "minus": 12, "period": 52, "slash": 53,
         "colon": 39, "semicolon": 39}
# Characters typed with Shift on the US layout.
SHIFTED = {":": 39, "?": 53, "_": 12, "!": 2, "@": 3}
PLAIN = {".": 52, "/": 53, "-": 12, ";": 39, " ": 57, "=": 13}


def compiled_keymap():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "us.xkb")
        with open(source, "w") as out:
            out.write(KEYMAP_SOURCE)
        result = subprocess.run(["xkbcomp", "-w", "0", f"-I{XKB_DATA}", "-xkb", source, "-"], capture_output=True,
                                check=True)
        return result.stdout + b"\0"


class VirtualKeyboard:
    def __init__(self, socket_path, timeout=10.0):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(socket_path)
        self.next_id = 2
        self.globals = {}
        self.buffer = b""
        registry = self.new_id()
        self.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        self.roundtrip(timeout)
        missing = {"wl_seat", "zwp_virtual_keyboard_manager_v1", "zwlr_virtual_pointer_manager_v1"} - set(self.globals)
        if missing:
            raise RuntimeError(f"the compositor offers no {', '.join(sorted(missing))}")
        seat = self.bind(registry, "wl_seat", 1)
        manager = self.bind(registry, "zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self.new_id()
        self.send(manager, 0, struct.pack("<II", seat, self.keyboard))  # create_virtual_keyboard
        keymap = compiled_keymap()
        with tempfile.TemporaryFile() as file:
            file.write(keymap)
            file.flush()
            self.send(self.keyboard, 0, struct.pack("<II", KEYMAP_FORMAT_XKB_V1, len(keymap)), fd=file.fileno())
        pointers = self.bind(registry, "zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self.new_id()
        self.send(pointers, 0, struct.pack("<II", seat, self.pointer))  # create_virtual_pointer
        self.roundtrip(timeout)
        self.start = time.monotonic()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def bind(self, registry, interface, version):
        name = self.globals[interface]
        object_id = self.new_id()
        self.send(registry, 0, struct.pack("<I", name) + self.string(interface) + struct.pack("<II", version,
                                                                                              object_id))
        return object_id

    def send(self, object_id, opcode, arguments, fd=None):
        message = struct.pack("<II", object_id, (8 + len(arguments)) << 16 | opcode) + arguments
        if fd is None:
            self.socket.sendall(message)
        else:
            self.socket.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("<i", fd))])

    def roundtrip(self, timeout):
        """Waits for a wl_display.sync's callback, reading the globals on the way."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))
        self.socket.settimeout(timeout)
        while True:
            while len(self.buffer) < 8:
                chunk = self.socket.recv(4096)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.buffer += chunk
            object_id, header = struct.unpack("<II", self.buffer[:8])
            size, opcode = header >> 16, header & 0xFFFF
            while len(self.buffer) < size:
                self.buffer += self.socket.recv(4096)
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if object_id == 1 and opcode == 0:
                raise RuntimeError(f"protocol error: {body!r}")
            if object_id == 2 and opcode == 0:  # wl_registry.global
                name, length = struct.unpack("<II", body[:8])
                self.globals[body[8:8 + length - 1].decode()] = name
            if object_id == callback:
                return

    def millis(self):
        return int((time.monotonic() - self.start) * 1000) & 0xFFFFFFFF

    def modifiers(self, held):
        mask = 0
        for name in held:
            mask |= MODIFIER_BITS[name]
        self.send(self.keyboard, 2, struct.pack("<IIII", mask, 0, 0, 0))

    def press(self, code, state):
        self.send(self.keyboard, 1, struct.pack("<III", self.millis(), code, state))

    def tap(self, code, held=()):
        for name in held:
            self.press(MODIFIER_KEYS[name], 1)
        self.modifiers(held)
        self.press(code, 1)
        time.sleep(0.01)
        self.press(code, 0)
        for name in reversed(held):
            self.press(MODIFIER_KEYS[name], 0)
        self.modifiers(())
        time.sleep(0.02)

    @staticmethod
    def code(name):
        lower = name.lower()
        if name in NAMED:
            return NAMED[name]
        if len(name) == 1 and lower in LETTERS:
            return LETTERS[lower]
        if name in DIGITS:
            return DIGITS[name]
        raise KeyError(f"no key {name!r} on this keyboard")

    def key(self, *chords):
        """Chords as xdotool names them: "ctrl+shift+s", "Return"."""
        for chord in chords:
            *held, name = chord.split("+")
            held = [m.lower() for m in held]
            if len(name) == 1 and name.isupper():
                held.append("shift")
            self.tap(self.code(name), held)

    def type(self, text):
        for character in text:
            if character in SHIFTED:
                self.tap(SHIFTED[character], ["shift"])
            elif character in PLAIN:
                self.tap(PLAIN[character])
            else:
                self.key(character)
        # The last key's release reaches the client before the next step.
        time.sleep(0.05)

    def click(self, x, y, extent, button=1):
        """A click at (x, y) of the output's logical `extent` (width, height)."""
        code = {1: 0x110, 2: 0x112, 3: 0x111}[button]  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
        self.send(self.pointer, 1, struct.pack("<IIIII", self.millis(), int(x), int(y), *extent))
        self.send(self.pointer, 4, b"")  # frame
        time.sleep(0.05)
        for state in (1, 0):
            self.send(self.pointer, 2, struct.pack("<III", self.millis(), code, state))
            self.send(self.pointer, 4, b"")
            time.sleep(0.03)

    def close(self):
        self.send(self.keyboard, 3, b"")  # destroy
        self.send(self.pointer, 8, b"")
        self.socket.close()
