#!/usr/bin/env python3
"""What a packager and a player get on Linux: `cmake --install` (prefix and
DESTDIR honoured, a desktop entry that starts the installed program, valid
AppStream metainfo whose screenshot is what the launcher shows), and the
Debian package from `cpack -G DEB` (the fields a Debian packager writes,
dependencies off the binary, lintian without errors or warnings).
  package_check.py BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREENSHOT = os.path.join(SOURCE, "assets", "screenshots", "setup-page.png")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

# The id is the desktop entry's name, which is the name GTK gives the window
# ("ossaria"); a reverse-domain id waits for a domain of the project's own.
APPSTREAM_OVERRIDES = ["--override=cid-desktopapp-is-not-rdns=info"]
TOOLS = ("desktop-file-validate", "appstreamcli", "lintian", "dpkg-deb", "/usr/bin/convert")


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def install(prefix, destdir=None):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = destdir
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True,
                   env=environment)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


def desktop_entry(path):
    with open(path) as entry:
        return dict(line.split("=", 1) for line in entry.read().splitlines() if "=" in line)


def rgb(path):
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return int(size[0]), int(size[1]), raw


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            raise SystemExit(f"missing package tools: {' '.join(missing)} (run scripts/setup-debian test)")
        cls.version = project_version()

    def test_install_honours_prefix_and_destdir(self):
        expected = ["games/ossaria", "share/applications/ossaria.desktop", "share/doc/ossaria/changelog.gz",
                    "share/doc/ossaria/copyright", "share/man/man6/ossaria.6.gz",
                    "share/metainfo/ossaria.metainfo.xml"] + [
            f"share/icons/hicolor/{size}x{size}/apps/ossaria.png" for size in (16, 22, 24, 32, 48, 64, 128, 256, 512)]
        for case in ("prefix", "prefix and DESTDIR"):
            with self.subTest(case), tempfile.TemporaryDirectory() as scratch:
                if case == "prefix":
                    prefix, destdir, root = os.path.join(scratch, "prefix"), None, ""
                else:
                    prefix, destdir, root = "/opt/ossaria", os.path.join(scratch, "stage"), os.path.join(scratch, "stage")
                install(prefix, destdir)
                installed = root + prefix
                # Everything under the prefix, nothing anywhere else.
                self.assertEqual(files_under(scratch), sorted(os.path.relpath(os.path.join(installed, path), scratch)
                                                              for path in expected))
                self.assertTrue(os.access(os.path.join(installed, "games", "ossaria"), os.X_OK))
                desktop = os.path.join(installed, "share", "applications", "ossaria.desktop")
                entry = desktop_entry(desktop)
                for key, value in [("Type", "Application"), ("Name", "Ossaria"), ("Icon", "ossaria")]:
                    self.assertEqual(entry.get(key), value, key)
                # The entry names the installed program where it will be run from.
                self.assertEqual(entry["Exec"], os.path.join(prefix, "games", "ossaria"))
                self.assertTrue(os.access(root + entry["Exec"], os.X_OK))
                subprocess.run(["desktop-file-validate", desktop], check=True)
                metainfo = os.path.join(installed, "share", "metainfo", "ossaria.metainfo.xml")
                subprocess.run(["appstreamcli", "validate", "--no-net", *APPSTREAM_OVERRIDES, metainfo], check=True,
                               capture_output=True)

    def test_metainfo_names_the_desktop_entry_and_this_version(self):
        component = ElementTree.parse(os.path.join(SOURCE, "assets", "ossaria.metainfo.xml")).getroot()
        self.assertEqual(component.findtext("id") + ".desktop", component.findtext("launchable[@type='desktop-id']"))
        self.assertTrue(os.path.isfile(os.path.join(SOURCE, "assets", component.findtext("id") + ".desktop")))
        self.assertEqual(component.find("releases/release").get("version"), self.version,
                         "the newest release in the metainfo is not the project's version")
        image = component.find("screenshots/screenshot[@type='default']/image")
        self.assertTrue(image.text.endswith("/" + os.path.basename(SCREENSHOT)), image.text)
        width, height, _ = rgb(SCREENSHOT)
        self.assertEqual((image.get("width"), image.get("height")), (str(width), str(height)))
        with open(os.path.join(SOURCE, "packaging", "debian", "changelog")) as changelog:
            self.assertEqual(re.match(r"ossaria \(([^)]+)\)", changelog.readline()).group(1), self.version,
                             "the newest Debian changelog entry is not the project's version")

    def test_screenshot_is_what_the_installed_launcher_shows(self):
        import harness
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            harness.LAUNCHER = desktop_entry(os.path.join(prefix, "share", "applications", "ossaria.desktop"))["Exec"]
            harness.require_tools()
            display = harness.Display()
            home = tempfile.mkdtemp(prefix="ossaria-screenshot-")
            launcher = harness.Launcher(display, home)
            try:
                launcher.start()
                launcher.wait_setup_page()
                # Taken here, kept in the build: commit it to assets/screenshots/
                # when the setup page changes.
                taken = os.path.join(BUILD, "screenshots", os.path.basename(SCREENSHOT))
                os.makedirs(os.path.dirname(taken), exist_ok=True)
                display.screenshot(launcher.window, taken)
            finally:
                launcher.stop()
                display.stop()
                shutil.rmtree(home, ignore_errors=True)
        width, height, pixels = rgb(taken)
        committed_width, committed_height, committed = rgb(SCREENSHOT)
        self.assertEqual((width, height), (committed_width, committed_height))
        # Fonts may render a little differently elsewhere; the page may not.
        differing = sum(1 for a, b in zip(pixels, committed) if abs(a - b) > 24)
        self.assertLess(differing, len(pixels) // 100,
                        f"{SCREENSHOT} no longer shows the setup page as it is: compare {taken}")

    def test_debian_package(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                           check=True, capture_output=True)
            package, = glob.glob(os.path.join(out, "*.deb"))
            control = subprocess.run(["dpkg-deb", "--field", package], check=True, capture_output=True,
                                     text=True).stdout
            fields = dict(re.findall(r"^([\w-]+): (.*)$", control, re.M))
            for name, value in [("Package", "ossaria"), ("Version", self.version), ("Section", "games"),
                                ("Priority", "optional"),
                                ("Maintainer", "Ossaria developers <launcher@ossaria.invalid>")]:
                self.assertEqual(fields.get(name), value, name)
            for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libstdc++6"):
                self.assertIn(library, fields["Depends"])
            description = control.split("Description: ", 1)[1].splitlines()
            self.assertEqual(description[0], "launcher for the Ossaria web game")
            self.assertGreater(len(description), 3, "no extended description")

            contents = subprocess.run(["dpkg-deb", "--contents", package], check=True, capture_output=True,
                                      text=True).stdout
            for path in ("./usr/games/ossaria", "./usr/share/applications/ossaria.desktop",
                         "./usr/share/metainfo/ossaria.metainfo.xml", "./usr/share/doc/ossaria/copyright",
                         "./usr/share/doc/ossaria/changelog.gz", "./usr/share/man/man6/ossaria.6.gz",
                         "./usr/share/icons/hicolor/256x256/apps/ossaria.png"):
                self.assertIn(path, contents)
            with tempfile.TemporaryDirectory() as unpacked:
                subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True)
                entry = desktop_entry(os.path.join(unpacked, "usr", "share", "applications", "ossaria.desktop"))
                self.assertEqual(entry["Exec"], "/usr/games/ossaria")

            lintian = subprocess.run(["lintian", "--allow-root", "--info", "--display-level", ">=warning", package],
                                     capture_output=True, text=True)
            print(lintian.stdout, end="", file=sys.stderr)
            # Neither errors nor warnings; its remarks (I:) are in the README.
            self.assertEqual(re.findall(r"^[EW]: .*$", lintian.stdout, re.M), [], "lintian")
            self.assertEqual(lintian.returncode, 0, lintian.stderr)


if __name__ == "__main__":
    unittest.main()
