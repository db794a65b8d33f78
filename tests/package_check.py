#!/usr/bin/env python3
"""`cmake --install` lays out the binary, the desktop entry and the icons, and
`cpack -G DEB` makes a package that declares the libraries the binary needs."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build"


class Package(unittest.TestCase):
    def test_install_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
            self.assertTrue(os.access(os.path.join(prefix, "bin", "ossaria"), os.X_OK))
            with open(os.path.join(prefix, "share", "applications", "ossaria.desktop")) as entry:
                lines = entry.read().splitlines()
            for line in ("Type=Application", "Name=Ossaria", "Exec=ossaria", "Icon=ossaria"):
                self.assertIn(line, lines)
            for size in (16, 24, 32, 48, 64, 128, 256, 512):
                icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", "ossaria.png")
                self.assertTrue(os.path.isfile(icon), icon)
            subprocess.run(["desktop-file-validate", os.path.join(prefix, "share", "applications",
                                                                  "ossaria.desktop")], check=True)

    def test_debian_package_declares_its_libraries(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                           check=True, capture_output=True)
            package, = glob.glob(os.path.join(out, "*.deb"))
            fields = subprocess.run(["dpkg-deb", "--field", package, "Depends", "Package"], check=True,
                                    capture_output=True, text=True).stdout
            for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libstdc++6"):
                self.assertIn(library, fields)
            contents = subprocess.run(["dpkg-deb", "--contents", package], check=True, capture_output=True,
                                      text=True).stdout
            for path in ("/bin/ossaria", "/share/applications/ossaria.desktop",
                         "/share/icons/hicolor/256x256/apps/ossaria.png"):
                self.assertIn(path, contents)


if __name__ == "__main__":
    unittest.main()
