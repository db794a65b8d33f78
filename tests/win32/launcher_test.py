#!/usr/bin/env python3
"""ossaria.exe under Wine, and the launcher's window through window_host.exe
(the same program with a view that shows nothing, since WebView2 cannot run
under Wine). One case a run:  launcher_test.py CASE

The environment names the programs (OSSARIA_EXE, WINDOW_HOST, WINDOW_PROBE),
the program icon (ICON_FILE), the Wine prefix (WINEPREFIX) and, for a build
with the WebView2 SDK, the SDK's loader that the build puts beside
ossaria.exe (OSSARIA_WEBVIEW2_LOADER, empty without the SDK), as CTest sets
them.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import time

import wine
from cases import FATAL_STATUS, Failure, check, equal, run_case
from wine import Display, require

VIEW_FAILURE = "couldn't create the web view (is WebView2 installed?): "
# Why the view fails, by what the build has: without the SDK there is no view;
# with it, the package's own loader finds no runtime under Wine and says so
# with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), in Wine's words for it.
NO_SDK_REASON = "this build was made without the WebView2 SDK and cannot load WebView2Loader.dll"
NO_RUNTIME_REASON = "the WebView2 Runtime could not be started: File not found. (0x80070002)"
LOADER = "WebView2Loader.dll"
MACHINE_X64 = 0x8664
WINDOW_FAILURE = "couldn't create the window: "
APPLICATION_ID = "net.ossaria.Launcher"
# Programs of the toolchain that a static build must not need beside it.
TOOLCHAIN_DLLS = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
RT_ICON = 3
RT_GROUP_ICON = 14
ENGLISH_US = 1033
# DPI_AWARENESS_PER_MONITOR_AWARE: the window's DPI is its monitor's.
PER_MONITOR_AWARE = "2"


def facts(text):
    """The probe's 'name value...' lines."""
    found = {}
    for line in text.splitlines():
        name, _, value = line.partition(" ")
        found[name] = value
    return found


def set_dpi(dpi):
    # Wine reads it when a program starts.
    result = wine.run(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                       "/d", str(dpi), "/f"], capture_output=True)
    check(result.returncode == 0, f"wine reg add LogPixels failed: {result.stderr!r}")


class Dpi:
    def __init__(self, dpi):
        self.dpi = dpi

    def __enter__(self):
        set_dpi(self.dpi)

    def __exit__(self, *_):
        set_dpi(96)


# --- the executable's own file -------------------------------------------

class PortableExecutable:
    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        check(self.data[:2] == b"MZ", "not an MZ executable")
        header = struct.unpack_from("<I", self.data, 0x3C)[0]
        check(self.data[header:header + 4] == b"PE\0\0", "no PE signature")
        sections = struct.unpack_from("<H", self.data, header + 6)[0]
        optional_size = struct.unpack_from("<H", self.data, header + 20)[0]
        optional = header + 24
        check(struct.unpack_from("<H", self.data, optional)[0] == 0x20B, "not a 64-bit (PE32+) program")
        self.subsystem = struct.unpack_from("<H", self.data, optional + 68)[0]
        directories = optional + 112
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, entry + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, address):
        for start, size, raw in self.sections:
            if start <= address < start + size:
                return raw + address - start
        raise Failure(f"address {address:#x} is in no section")

    def string_at(self, address):
        at = self.offset(address)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self):
        address, _ = self.directories[1]
        names = []
        at = self.offset(address)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if name == 0 and thunks == 0:
                return names
            names.append(self.string_at(name))
            at += 20

    def resources(self):
        """{(type, id, language): bytes} of the resource tree."""
        address, _ = self.directories[2]
        base = self.offset(address)
        found = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield (None if name & 0x80000000 else name), target

        for kind, kinds in entries(0):
            check(kinds & 0x80000000, "resource type without a directory")
            for ident, idents in entries(kinds & 0x7FFFFFFF):
                check(idents & 0x80000000, "resource id without a directory")
                for language, leaf in entries(idents & 0x7FFFFFFF):
                    data_address, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_address)
                    found[(kind, ident, language)] = self.data[start:start + size]
        return found


def program_is_a_static_gui_program():
    program = PortableExecutable(os.environ["OSSARIA_EXE"])
    equal(program.subsystem, 2, "subsystem (2 is Windows GUI)")
    imported = {name.lower() for name in program.imported_dlls()}
    check(not imported & TOOLCHAIN_DLLS, f"needs toolchain DLLs: {sorted(imported & TOOLCHAIN_DLLS)}")
    check("webview2loader.dll" not in imported, "WebView2Loader.dll is to be loaded at run time, not imported")
    return f"GUI subsystem, imports {sorted(imported)}"


def program_holds_its_icon_group():
    resources = PortableExecutable(os.environ["OSSARIA_EXE"]).resources()
    groups = [key for key in resources if key[0] == RT_GROUP_ICON]
    equal(groups, [(RT_GROUP_ICON, 1, ENGLISH_US)], "icon groups (type, id, language)")
    group = resources[groups[0]]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    equal((reserved, kind, count), (0, 1, 7), "group header (reserved, icon, images)")

    with open(os.environ["ICON_FILE"], "rb") as file:
        ico = file.read()
    sizes = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append(width or 256)
        equal(bits, 32, f"bits of image {i}")
        image = resources.get((RT_ICON, ident, ENGLISH_US))
        check(image is not None, f"image {i} (icon id {ident}) is missing")
        equal(len(image), size, f"size of image {i}")
        # The same bytes as that image in the .ico file.
        file_size, file_offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        check(image == ico[file_offset:file_offset + file_size], f"image {i} differs from assets/ossaria.ico")
    equal(sizes, [16, 24, 32, 48, 64, 128, 256], "image sizes")
    icons = [key for key in resources if key[0] == RT_ICON]
    equal(len(icons), 7, "icon images in all")
    return "one icon group, id 1, language 1033, seven 32-bit images"


# --- stopping before the loop ------------------------------------------------

def sdk_loader():
    """The SDK's loader for this build, or None for a build without the SDK."""
    return os.environ.get("OSSARIA_WEBVIEW2_LOADER") or None


def view_reason():
    return NO_RUNTIME_REASON if sdk_loader() else NO_SDK_REASON


def expect_view_failure(status, errors, reason=None):
    equal(status, FATAL_STATUS, "exit status")
    equal(errors, VIEW_FAILURE + (reason or view_reason()) + "\n", "standard error")


def data_folder():
    user = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Roaming", "ossaria")


def no_runtime_stops_with_101():
    with Display() as display:
        result = wine.run([os.environ["OSSARIA_EXE"]], display, capture_output=True, text=True)
    expect_view_failure(result.returncode, result.stderr)
    equal(result.stdout, "", "standard output")
    check(os.path.isdir(data_folder()), f"no data folder in {data_folder()}")
    return result.stderr.strip()


def program_sets_its_application_user_model_id():
    """The taskbar's id for the process, the one the installer's Start-menu
    shortcut carries. Wine 8's shcore takes it without keeping it (its
    GetCurrentProcessExplicitAppUserModelID answers E_NOTIMPL), so the call
    is read from Wine's own note of it."""
    with Display() as display:
        process = wine.start([os.environ["OSSARIA_EXE"]], display, {"WINEDEBUG": "fixme+shcore"},
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            _, errors = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise Failure("the program did not end")
    call = f'SetCurrentProcessExplicitAppUserModelID L"{APPLICATION_ID}"'
    check(call in errors, f"no {call} in {errors!r}")
    return call


def no_runtime_message_reaches_a_file():
    with Display() as display, tempfile.TemporaryFile("w+") as errors:
        result = wine.run([os.environ["OSSARIA_EXE"]], display, stdout=subprocess.DEVNULL, stderr=errors)
        errors.seek(0)
        text = errors.read()
    expect_view_failure(result.returncode, text)
    return text.strip()


def real_loader_is_the_packages_own():
    """The build's WebView2Loader.dll beside ossaria.exe is the SDK's x64 loader, byte for byte, and it is the
    loader's own reason that ends the run."""
    check(sdk_loader(), "a build without the WebView2 SDK has no loader to run")
    beside = os.path.join(os.path.dirname(os.environ["OSSARIA_EXE"]), LOADER)
    check(os.path.isfile(beside), f"no {LOADER} beside ossaria.exe")
    with open(beside, "rb") as copy, open(sdk_loader(), "rb") as original:
        check(copy.read() == original.read(), f"{beside} is not the SDK's {sdk_loader()}")
    equal(machine(beside), MACHINE_X64, "machine of the loader")
    with Display() as display:
        result = wine.run([os.environ["OSSARIA_EXE"]], display, capture_output=True, text=True)
    expect_view_failure(result.returncode, result.stderr, NO_RUNTIME_REASON)
    return result.stderr.strip()


def machine(path):
    with open(path, "rb") as file:
        data = file.read(4096)
    header = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[header:header + 4] == b"PE\0\0", f"{path}: no PE signature")
    return struct.unpack_from("<H", data, header + 4)[0]


# What may stand beside a copy of the program in a folder of its own, and the
# reason it stops with. Wine's words for the system's codes.
LOADER_CASES = [
    ("nothing", None,
     "WebView2Loader.dll could not be loaded from the program's folder: Module not found. (0x8007007E)"),
    ("the 32-bit loader", "x86",
     "WebView2Loader.dll could not be loaded from the program's folder: Bad EXE format for %1. (0x800700C1)"),
    ("the 64-bit loader", "x64", NO_RUNTIME_REASON),
]


def loader_faults_stop_with_their_reason():
    check(sdk_loader(), "a build without the WebView2 SDK looks for no loader")
    # build/native/x64/WebView2Loader.dll: the other architectures beside it.
    native = os.path.dirname(os.path.dirname(sdk_loader()))
    seen = []
    with Display() as display:
        for name, architecture, reason in LOADER_CASES:
            with tempfile.TemporaryDirectory() as folder:
                program = os.path.join(folder, "ossaria.exe")
                shutil.copyfile(os.environ["OSSARIA_EXE"], program)
                if architecture is not None:
                    shutil.copyfile(os.path.join(native, architecture, LOADER), os.path.join(folder, LOADER))
                result = wine.run([program], display, capture_output=True, text=True)
            try:
                expect_view_failure(result.returncode, result.stderr, reason)
            except Failure as failure:
                raise Failure(f"with {name} beside the program: {failure}")
            seen.append(f"{name}: {reason}")
    return "; ".join(seen)


def no_display_stops_with_101():
    result = wine.run([os.environ["OSSARIA_EXE"]], None, capture_output=True, text=True)
    equal(result.returncode, FATAL_STATUS, "exit status")
    check(result.stderr.startswith(WINDOW_FAILURE) and result.stderr.endswith("\n"),
          f"standard error is not the window failure line: {result.stderr!r}")
    reason = result.stderr[len(WINDOW_FAILURE):].strip()
    check(reason and "successfully" not in reason, f"no real reason given: {reason!r}")
    return result.stderr.strip()


# The real program, stopped by the probe as it takes its window down.
def window_before_the_stop(dpi=96):
    with Dpi(dpi), Display() as display:
        result = wine.run([os.environ["WINDOW_PROBE"], "watch", os.environ["OSSARIA_EXE"]], display,
                          capture_output=True, text=True)
    found = facts(result.stdout)
    check("no window" not in result.stdout and "title" in found, f"no window seen: {result.stdout!r}")
    equal(found["title"], "Ossaria", "title")
    equal(found["client"], f"{1280 * dpi // 96} {800 * dpi // 96}", "client size")
    equal(found["dpi_awareness"], PER_MONITOR_AWARE, "window DPI awareness")
    equal(found["dpi"], str(dpi), "window DPI")
    for name, value in [("overlapped_window", "1"), ("visible", "1"), ("topmost", "0"), ("tool_window", "0"),
                        ("owner", "0"), ("menu", "0"), ("class_brush", "0")]:
        equal(found[name], value, name)
    equal(found["exit"], str(FATAL_STATUS), "exit status")
    # The program's standard error came through the probe's own.
    expect_view_failure(FATAL_STATUS, result.stderr)
    return f"client {found['client']} at {dpi} DPI, then: {result.stderr.strip()}"


def window_before_the_stop_at_144_dpi():
    return window_before_the_stop(144)


# --- the window with its loop running ------------------------------------------

def probe(display, *arguments):
    """What window_probe.exe, run on `display`, finds: its facts by name."""
    result = wine.run([os.environ["WINDOW_PROBE"], *arguments], display, capture_output=True, text=True)
    check(result.returncode == 0, f"window_probe {' '.join(arguments)}: {result.stdout!r} {result.stderr!r}")
    return facts(result.stdout)


class Host:
    """window_host.exe on a display of its own, until it ends."""

    def __init__(self, display):
        self.display = display
        self.folder = data_folder()
        self.process = wine.start([os.environ["WINDOW_HOST"]], display, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)

    def probe(self, *arguments):
        return probe(self.display, *arguments)

    def end(self, timeout=60):
        try:
            out, errors = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise Failure("the launcher did not end")
        equal(errors, "", "standard error")
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def x_icons(display):
    """The (width, height, R G B A bytes) images of the window's _NET_WM_ICON."""
    window, environment = x_window(display)
    result = subprocess.run([require("xprop"), "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                             "_NET_WM_ICON"], env=environment, capture_output=True, text=True)
    check("=" in result.stdout, f"no _NET_WM_ICON on the X window: {result.stdout!r}")
    numbers = [int(word) for word in result.stdout.split("=", 1)[1].replace(",", " ").split()]
    images = []
    while len(numbers) >= 2:
        width, height = numbers[0], numbers[1]
        pixels = numbers[2:2 + width * height]
        numbers = numbers[2 + width * height:]
        rgba = bytearray()
        for argb in pixels:
            rgba += bytes(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255))
        images.append((width, height, bytes(rgba)))
    return images


def window_at(dpi):
    with Dpi(dpi), Display() as display, Host(display) as host:
        found = host.probe("find", "Ossaria")
        # Wine hands the window's icons to the X server: the core's picture,
        # pixel for pixel, is among them.
        with open(os.environ["WINDOW_ICON_RGBA"], "rb") as file:
            picture = file.read()
        check((128, 128, picture) in x_icons(display), "the X window does not carry the launcher's icon")
        equal(found["client"], f"{1280 * dpi // 96} {800 * dpi // 96}", "client size")
        equal(found["min_client"], f"{360 * dpi // 96} {480 * dpi // 96}", "smallest client size")
        equal(found["dpi_awareness"], PER_MONITOR_AWARE, "window DPI awareness")
        equal(found["dpi"], str(dpi), "window DPI")
        for name, value in [("overlapped_window", "1"), ("visible", "1"), ("topmost", "0"), ("app_window", "1"),
                            ("owner", "0"), ("menu", "0"), ("class_brush", "0")]:
            equal(found[name], value, name)
        host.probe("close", "Ossaria")
        equal(host.end(), 0, "exit status")
    return f"client {found['client']}, at least {found['min_client']}, at {dpi} DPI, icon on the X window"


def window_at_96_dpi():
    return window_at(96)


def window_at_144_dpi():
    return window_at(144)


def x_window(display):
    environment = display.env()
    for _ in range(200):
        result = subprocess.run([require("xdotool"), "search", "--name", "^Ossaria$"], env=environment,
                                capture_output=True, text=True)
        if result.stdout.split():
            return result.stdout.split()[0], environment
        time.sleep(0.1)
    raise Failure("no X window named Ossaria")


def window_keeps_its_minimum_against_the_x_server():
    with Display() as display, Host(display) as host:
        host.probe("find", "Ossaria")
        window, environment = x_window(display)
        subprocess.check_call([require("xdotool"), "windowsize", window, "100", "100"], env=environment)
        time.sleep(1)
        found = host.probe("find", "Ossaria")
        equal(found["client"], "360 480", "client size after a resize to 100 x 100")
        host.probe("close", "Ossaria")
        equal(host.end(), 0, "exit status")
    return f"client {found['client']} after xdotool windowsize 100 100"


def close_message_ends_with_zero():
    with Display() as display, Host(display) as host:
        host.probe("find", "Ossaria")
        host.probe("close", "Ossaria")
        equal(host.end(), 0, "exit status")
    return "WM_CLOSE: exit 0"


def alt_f4_ends_with_zero():
    with Display() as display, Host(display) as host:
        host.probe("find", "Ossaria")
        window, environment = x_window(display)
        # No window manager to activate it: the X focus itself, which Wine
        # follows, and the keys then go to the window through the server.
        subprocess.check_call([require("xdotool"), "windowfocus", "--sync", window], env=environment,
                              stderr=subprocess.DEVNULL)
        subprocess.check_call([require("xdotool"), "key", "alt+F4"], env=environment)
        equal(host.end(), 0, "exit status")
    return "Alt+F4: exit 0"


def session_end_ends_with_zero():
    with Display() as display, Host(display) as host:
        host.probe("find", "Ossaria")
        found = host.probe("end-session", "Ossaria")
        equal(found.get("query_end_session"), "1", "answer to WM_QUERYENDSESSION")
        equal(host.end(), 0, "exit status")
    return "WM_QUERYENDSESSION answered TRUE, WM_ENDSESSION: exit 0"


CASES = {case.__name__: case for case in [
    program_is_a_static_gui_program, program_holds_its_icon_group, no_runtime_stops_with_101,
    no_runtime_message_reaches_a_file, program_sets_its_application_user_model_id,
    real_loader_is_the_packages_own, loader_faults_stop_with_their_reason,
    no_display_stops_with_101, window_before_the_stop,
    window_before_the_stop_at_144_dpi, window_at_96_dpi, window_at_144_dpi,
    window_keeps_its_minimum_against_the_x_server, close_message_ends_with_zero, alt_f4_ends_with_zero,
    session_end_ends_with_zero]}

if __name__ == "__main__":
    run_case(CASES)
