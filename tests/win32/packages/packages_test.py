#!/usr/bin/env python3
"""The Windows packages under Wine, as a player meets them. One case a run:
  packages_test.py CASE

The environment names the packages (INSTALLER; OLDER_INSTALLER, numbered
OLDER_VERSION; PORTABLE_ZIP), the files they hold (STAGE), the project's
VERSION, the build's OSSARIA_EXE, INSTALLER_PROBE and the Wine prefix
(WINEPREFIX), as CTest sets them. Each case starts with nothing installed and
puts the player's data folder back as it found it.
"""
import contextlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zipfile

import wine
from cases import Failure, check, equal, run_case
from launcher_test import PortableExecutable, expect_view_failure
from wine import Display

PACKAGED = {"ossaria.exe", "WebView2Loader.dll", "WebView2-LICENSE.txt"}
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY = UNINSTALL + r"\Ossaria"
RUNTIME = r"Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_PER_USER = "HKCU\\" + RUNTIME
# Where a 32-bit program on 64-bit Windows finds the per-machine runtime.
RUNTIME_PER_MACHINE = "HKLM\\" + RUNTIME.replace("Software\\", "Software\\WOW6432Node\\", 1)
RUNTIME_URL = "https://developer.microsoft.com/microsoft-edge/webview2/"
RT_VERSION = 16
ENGLISH_US = 1033


# --- Wine -----------------------------------------------------------------

# A shortcut in the Start menu would otherwise become a menu entry and
# icons in this machine's own home folder.
NO_MENU_ENTRIES = ("winemenubuilder.exe=d",)


def run_wine(arguments, display=None, timeout=180, cwd=None):
    return wine.run(arguments, display, NO_MENU_ENTRIES, timeout=timeout, capture_output=True, text=True, cwd=cwd)


def unix_path(windows_path):
    drive, rest = windows_path.split(":\\", 1)
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive.lower() + ":", *rest.split("\\"))


class Folders:
    """The player's folders, as Wine names them."""

    def __init__(self):
        result = run_wine(["cmd", "/c", "echo %LOCALAPPDATA%&echo %APPDATA%"])
        local, roaming = [line.strip() for line in result.stdout.splitlines() if line.strip()][:2]
        self.install = local + r"\Programs\Ossaria"
        self.shortcut = roaming + r"\Microsoft\Windows\Start Menu\Programs\Ossaria.lnk"
        self.data = roaming + r"\ossaria"


def registry(key):
    """{name: value} of the key's values, None when there is no such key."""
    result = run_wine(["reg", "query", key])
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if match:
            values[match.group(1)] = match.group(3).strip()
    return values


def registry_set(key, value):
    result = run_wine(["reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", value, "/f"])
    check(result.returncode == 0, f"wine reg add {key} failed: {result.stderr!r}")


def registry_delete(key):
    run_wine(["reg", "delete", key, "/f"])


def entries_named_ossaria():
    result = run_wine(["reg", "query", UNINSTALL, "/s"])
    keys, key = [], None
    for line in result.stdout.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
        elif re.match(r"\s+DisplayName\s+REG_SZ\s+Ossaria\s*$", line):
            keys.append(key)
    return keys


# --- the files --------------------------------------------------------------

def contents(folder):
    """{relative path: bytes} of every file under the folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, folder)] = file.read()
    return found


def package(variable):
    path = os.environ[variable]
    check(os.path.isfile(path), f"no {path}: build the windows_packages target (scripts/package-windows)")
    return path


def shortcut(path):
    """(target, icon file, icon index, working folder) of a .lnk file."""
    with open(path, "rb") as file:
        data = file.read()
    check(data[:4] == b"\x4c\0\0\0", f"{path} is not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    at = 0x4C
    if flags & 0x1:  # an item ID list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link info, with the local path
        size, _, info_flags, _, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x1:
            target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            width = 2 if flags & 0x80 else 1
            strings[name] = data[at + 2:at + 2 + width * count].decode(
                "utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            at += 2 + width * count
    return target, strings.get("icon"), icon_index, strings.get("folder")


def version_block(data, at):
    """((key, value, children), end) of one VS_VERSIONINFO block."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if text else value_length
    value = data[value_at:value_at + size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    children, child = [], (value_at + size + 3) & ~3
    while child < end:
        block, child_end = version_block(data, child)
        children.append(block)
        child = (child_end + 3) & ~3
    return (key, value, children), end


def version_resource(path):
    """(file version, product version, file flags, OS, type, {string: value})."""
    found = {key: value for key, value in PortableExecutable(path).resources().items() if key[0] == RT_VERSION}
    equal(list(found), [(RT_VERSION, 1, ENGLISH_US)], f"version resources of {path} (type, id, language)")
    (key, fixed, children), _ = version_block(found[(RT_VERSION, 1, ENGLISH_US)], 0)
    equal(key, "VS_VERSION_INFO", "root of the version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, system, kind = struct.unpack_from(
        "<10I", fixed)
    equal(signature, 0xFEEF04BD, "fixed file information signature")
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for table, _, values in tables:
                equal(table.upper(), "040904B0", "string table (U.S. English, Unicode)")
                strings.update({value_name: value for value_name, value, _ in values})

    def numbers(high, low):
        return (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), flags, system, kind, strings


# --- installing -----------------------------------------------------------------

class Player:
    """One case's machine: nothing of Ossaria installed at the start and at
    the end, no runtime registered, and the data folder as it was."""

    def __init__(self):
        self.folders = Folders()
        self.install = unix_path(self.folders.install)
        self.shortcut = unix_path(self.folders.shortcut)
        self.data = unix_path(self.folders.data)
        self.kept = self.data + ".kept-by-package-tests"

    def remove_ossaria(self):
        shutil.rmtree(self.install, ignore_errors=True)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.shortcut)
        for key in (ENTRY, RUNTIME_PER_USER, RUNTIME_PER_MACHINE):
            registry_delete(key)

    def __enter__(self):
        self.remove_ossaria()
        if os.path.exists(self.data):
            shutil.rmtree(self.kept, ignore_errors=True)
            os.rename(self.data, self.kept)
        return self

    def __exit__(self, *_):
        self.remove_ossaria()
        shutil.rmtree(self.data, ignore_errors=True)
        if os.path.exists(self.kept):
            os.rename(self.kept, self.data)

    def run_installer(self, installer):
        with Display() as display:
            result = run_wine([installer, "/S"], display)
        equal(result.returncode, 0, f"exit status of {os.path.basename(installer)} /S ({result.stderr!r})")

    def save_data(self):
        """A saved address and a piece of browser profile, as the launcher leaves them."""
        os.makedirs(os.path.join(self.data, "EBWebView", "Default"), exist_ok=True)
        for name, text in (("server.txt", b"https://play.example.org\n"),
                           (os.path.join("EBWebView", "Default", "Cookies"), b"a cookie")):
            with open(os.path.join(self.data, name), "wb") as file:
                file.write(text)
        return contents(self.data)

    def expect_installed(self, version):
        """The files, the shortcut and the one entry of an install of `version`."""
        staged = contents(os.environ["STAGE"])
        equal(set(staged), PACKAGED, "staged files")
        installed = contents(self.install)
        equal(set(installed), PACKAGED | {"uninstall.exe"}, f"files in {self.install}")
        for name in PACKAGED:
            check(installed[name] == staged[name], f"installed {name} differs from the staged one")

        program = self.folders.install + r"\ossaria.exe"
        target, icon, index, folder = shortcut(self.shortcut)
        equal((target, icon, index, folder), (program, program, 0, self.folders.install),
              "shortcut (target, icon, icon index, working folder)")

        entry = registry(ENTRY)
        check(entry is not None, f"no {ENTRY}")
        uninstaller = self.folders.install + r"\uninstall.exe"
        for name, value in [("DisplayName", "Ossaria"), ("DisplayVersion", version),
                            ("Publisher", "Ossaria developers"), ("DisplayIcon", program + ",0"),
                            ("InstallLocation", self.folders.install), ("UninstallString", f'"{uninstaller}"'),
                            ("QuietUninstallString", f'"{uninstaller}" /S'), ("NoModify", "0x1"),
                            ("NoRepair", "0x1")]:
            equal(entry.get(name), value, f"{name} of the uninstall entry")
        equal(entries_named_ossaria(), [ENTRY.replace("HKCU", "HKEY_CURRENT_USER")],
              "installed-programs entries named Ossaria")


# --- the cases --------------------------------------------------------------

def version_resources():
    major, minor, patch = (int(n) for n in os.environ["VERSION"].split("."))
    expected = (major, minor, patch, 0)
    # The build's program, the stripped copy the packages hold, and the
    # installer, as Explorer's Properties shows them.
    programs = (os.environ["OSSARIA_EXE"], os.path.join(os.environ["STAGE"], "ossaria.exe"))
    for path in programs + (package("INSTALLER"),):
        file_version, product_version, flags, system, kind, strings = version_resource(path)
        equal((file_version, product_version), (expected, expected), f"fixed versions of {path}")
        for name, value in [("ProductName", "Ossaria"), ("CompanyName", "Ossaria developers"),
                            ("FileVersion", os.environ["VERSION"]), ("ProductVersion", os.environ["VERSION"])]:
            equal(strings.get(name), value, f"{name} of {path}")
        check(strings.get("FileDescription"), f"no FileDescription in {path}")
        if path in programs:
            equal((flags, system, kind), (0, 0x40004, 1), "file flags, OS (NT, Win32), type (application)")
            equal(strings.get("OriginalFilename"), "ossaria.exe", "OriginalFilename")
    return f"{os.environ['VERSION']} in the program, its packaged copy and the installer; installer: {strings}"


def install_silently():
    with Player() as player:
        player.run_installer(package("INSTALLER"))
        player.expect_installed(os.environ["VERSION"])
        # A silent install shows no last page, so it starts nothing: the
        # program would have made its data folder.
        check(not os.path.exists(player.data), "the silent install started the program")
        # Started as the shortcut starts it (its target, in its working
        # folder); with no runtime under Wine it stops as on such a machine,
        # having loaded the installed WebView2Loader.dll.
        target, _, _, folder = shortcut(player.shortcut)
        with Display() as display:
            result = run_wine([unix_path(target)], display, cwd=unix_path(folder))
        expect_view_failure(result.returncode, result.stderr)
        return (f"installed in {player.folders.install}, shortcut {player.folders.shortcut}, entry {ENTRY}; "
                f"started: {result.stderr.strip()}")


def shortcut_carries_the_application_id():
    """The installer sets the program's Application User Model ID on the
    Start-menu shortcut through its IPropertyStore. Wine 8 takes SetValue and
    Commit without keeping the value (its shell link's property store is a
    stub), so the calls are read from Wine's own notes of them; the id in
    the .lnk only Windows writes."""
    with Player() as player, Display() as display:
        result = subprocess.run([wine.require("wine"), package("INSTALLER"), "/S"], stdin=subprocess.DEVNULL,
                                env=wine.environment(display, NO_MENU_ENTRIES, WINEDEBUG="fixme+shell"),
                                capture_output=True, text=True, timeout=180)
        equal(result.returncode, 0, "exit status of the installer")
        player.expect_installed(os.environ["VERSION"])
    calls = [name for name in ("propertystore_SetValue", "propertystore_Commit") if name in result.stderr]
    equal(calls, ["propertystore_SetValue", "propertystore_Commit"], "the shortcut's property store calls")
    return "SetValue and Commit on the shortcut's property store, and the install as without them"


def runtime_check_at_install():
    cases = [  # (what is registered, whether the player is told)
        ([], True),
        ([(RUNTIME_PER_USER, "")], True),
        ([(RUNTIME_PER_USER, "0.0.0.0")], True),
        ([(RUNTIME_PER_USER, "131.0.2903.70")], False),
        ([(RUNTIME_PER_MACHINE, "131.0.2903.70")], False),
    ]
    seen = []
    for registered, told in cases:
        with Player() as player:
            for key, value in registered:
                registry_set(key, value)
            with Display() as display:
                result = run_wine([os.environ["INSTALLER_PROBE"], package("INSTALLER")], display)
            lines = result.stdout.splitlines()
            what = f"with {registered or 'nothing'} registered"
            if told:
                check(lines and lines[0].startswith("question "), f"no question {what}: {lines}")
                question = lines[0][len("question "):]
                for words in ("Microsoft Edge WebView2 Runtime", RUNTIME_URL, "Install Ossaria anyway?"):
                    check(words in question, f"the question lacks {words!r}: {question!r}")
                check(lines[-1] != "exit 0" and lines[-1].startswith("exit "),
                      f"answered No, the installer still went on: {lines}")
                check(not os.path.exists(player.install) and registry(ENTRY) is None,
                      "answered No, something was installed")
                seen.append(question)
            else:
                equal(lines[:1], ["main window"], f"first dialog {what}")
    return f"asked when nothing, an empty or a 0.0.0.0 pv is registered: {seen[0]!r}"


def last_page_runs_ossaria():
    # As a player runs it, on a machine with the runtime: it installs, and
    # its last page offers to run the game, ticked; Finish starts it.
    with Player() as player:
        registry_set(RUNTIME_PER_USER, "131.0.2903.70")
        with Display() as display:
            result = run_wine([os.environ["INSTALLER_PROBE"], "--finish", package("INSTALLER")], display)
            lines = result.stdout.splitlines()
            equal(lines[:1], ["last page: box &Run Ossaria, checked; button &Finish"], "the installer's last page")
            equal(lines[-1:], ["exit 0"], "the installer's end after Finish")
            player.expect_installed(os.environ["VERSION"])
            # The program makes its data folder first thing, before it stops
            # for want of a runtime that Wine does not have.
            deadline = time.monotonic() + 60
            while not os.path.isdir(player.data) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(os.path.isdir(player.data), "Finish with Run Ossaria ticked started nothing")
    return f"{lines[0]}; Finish started {player.folders.install}\\ossaria.exe, which made {player.folders.data}"


def upgrade_over_an_older_version():
    with Player() as player:
        player.run_installer(package("OLDER_INSTALLER"))
        player.expect_installed(os.environ["OLDER_VERSION"])
        data = player.save_data()
        player.run_installer(package("INSTALLER"))
        player.expect_installed(os.environ["VERSION"])
        equal(contents(player.data), data, "the data folder after the upgrade")
    return f"{os.environ['OLDER_VERSION']} -> {os.environ['VERSION']}: one entry, data folder as it was"


def uninstall_keeps_the_data():
    with Player() as player:
        player.run_installer(package("INSTALLER"))
        player.expect_installed(os.environ["VERSION"])
        data = player.save_data()
        # What the installed-programs list runs. The uninstaller goes on from
        # a copy of itself in the temporary folder, so its end is waited for.
        command = registry(ENTRY)["QuietUninstallString"]
        program, arguments = re.match(r'"([^"]+)"\s*(.*)$', command).groups()
        result = run_wine([unix_path(program)] + arguments.split())
        equal(result.returncode, 0, "exit status of the uninstaller")
        deadline = time.monotonic() + 60
        while (os.path.exists(player.install) or registry(ENTRY) is not None) and time.monotonic() < deadline:
            time.sleep(0.5)
        check(not os.path.exists(player.install), f"{player.install} is still there")
        check(registry(ENTRY) is None, "the uninstall entry is still there")
        check(not os.path.exists(player.shortcut), "the shortcut is still there")
        equal(contents(player.data), data, "the data folder after uninstalling")
    return f"{command}: folder, shortcut and entry gone; {player.folders.data} kept with server.txt"


def portable_zip():
    staged = contents(os.environ["STAGE"])
    with zipfile.ZipFile(package("PORTABLE_ZIP")) as archive:
        files = {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}
    equal(sorted(files), sorted("Ossaria/" + name for name in PACKAGED), "files in the zip")
    for name in PACKAGED:
        check(files["Ossaria/" + name] == staged[name], f"{name} in the zip differs from the staged one")
    # Unpacked anywhere, it runs from there.
    with tempfile.TemporaryDirectory(dir=os.path.join(os.environ["WINEPREFIX"], "drive_c")) as folder:
        with zipfile.ZipFile(os.environ["PORTABLE_ZIP"]) as archive:
            archive.extractall(folder)
        with Player(), Display() as display:
            result = run_wine([os.path.join(folder, "Ossaria", "ossaria.exe")], display)
    expect_view_failure(result.returncode, result.stderr)
    return f"{sorted(files)}, runs unpacked: {result.stderr.strip()}"


CASES = {case.__name__: case for case in [
    version_resources, install_silently, shortcut_carries_the_application_id, runtime_check_at_install,
    last_page_runs_ossaria,
    upgrade_over_an_older_version,
    uninstall_keeps_the_data, portable_zip]}

if __name__ == "__main__":
    run_case(CASES)
