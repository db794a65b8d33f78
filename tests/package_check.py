#!/usr/bin/env python3
"""What a packager and a player get on Linux.

Package: `cmake --install` of the test build (prefix and DESTDIR honoured, a
desktop entry that starts the installed program, metainfo that validates
without a warning, names that agree), and the installed launcher started on
Xvfb (its screenshot, the window's class, a private data folder).

FreshClone: a copy of the tracked files, as a fresh clone has them, built as
the README's "Building from source" says, by a player who is not root
(`nobody`; the root install in between stays in a staging folder), and the
Debian package from `dpkg-buildpackage` of the same copy (source package
and binary package, lintian without a remark, Debian's hardening flags).
  package_check.py BUILD_DIR
"""
import glob
import os
import pwd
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

APPLICATION_ID = "net.ossaria.Launcher"
DESKTOP_ENTRY = f"share/applications/{APPLICATION_ID}.desktop"
METAINFO = f"share/metainfo/{APPLICATION_ID}.metainfo.xml"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
INSTALLED = ["games/ossaria", DESKTOP_ENTRY, METAINFO, "share/man/man6/ossaria.6"] + [
    f"share/icons/hicolor/{size}x{size}/apps/{APPLICATION_ID}.png" for size in ICON_SIZES]
# A player's account, for what must work without root.
PLAYER = "nobody"
TOOLS = ("desktop-file-validate", "appstreamcli", "lintian", "dpkg-deb", "dpkg-buildpackage", "dpkg-source", "dh",
         "git", "readelf", "setpriv", "/usr/bin/convert")


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        raise SystemExit(f"missing package tools: {' '.join(missing)} (run scripts/setup-debian test)")


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def install(prefix, destdir=None, build=BUILD):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = destdir
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True,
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


def mode(path):
    return os.stat(path).st_mode & 0o7777


class InstalledLayout(unittest.TestCase):
    """Checks shared by every install of the launcher."""

    def check_installed(self, installed, exec_path, root=""):
        """`installed` holds the files under the prefix; the entry's Exec= is `exec_path`, found under `root`."""
        self.assertTrue(os.access(os.path.join(installed, "games", "ossaria"), os.X_OK))
        desktop = os.path.join(installed, DESKTOP_ENTRY)
        entry = desktop_entry(desktop)
        for key, value in [("Type", "Application"), ("Name", "Ossaria"), ("Icon", APPLICATION_ID),
                           ("StartupWMClass", APPLICATION_ID)]:
            self.assertEqual(entry.get(key), value, key)
        self.assertTrue(entry.get("Keywords"), "no Keywords= to find the game by")
        # The entry names the installed program where it will be run from.
        self.assertEqual(entry["Exec"], exec_path)
        self.assertTrue(os.access(root + entry["Exec"], os.X_OK))
        validated = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""), validated.stderr)
        validated = subprocess.run(["appstreamcli", "validate", "--no-net", os.path.join(installed, METAINFO)],
                                   capture_output=True, text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout)
        self.assertEqual(re.findall(r"^[EWI]: .*$", validated.stdout, re.M), [], "appstreamcli")


class Package(InstalledLayout):
    @classmethod
    def setUpClass(cls):
        require_tools()
        cls.version = project_version()

    def test_install_honours_prefix_and_destdir(self):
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
                                                              for path in INSTALLED))
                self.check_installed(installed, os.path.join(prefix, "games", "ossaria"), root)

    def test_names_agree_and_carry_this_version(self):
        component = ElementTree.parse(os.path.join(SOURCE, "assets", APPLICATION_ID + ".metainfo.xml")).getroot()
        self.assertEqual(component.findtext("id"), APPLICATION_ID)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), APPLICATION_ID + ".desktop")
        self.assertEqual(sorted(os.listdir(os.path.join(SOURCE, "assets", "hicolor", "16x16", "apps"))),
                         [APPLICATION_ID + ".png"])
        with open(os.path.join(SOURCE, "src", "core", "startup.cpp")) as startup:
            self.assertIn(f'APPLICATION_ID = "{APPLICATION_ID}"', startup.read())
        self.assertEqual(component.find("releases/release").get("version"), self.version,
                         "the newest release in the metainfo is not the project's version")
        image = component.find("screenshots/screenshot[@type='default']/image")
        self.assertTrue(image.text.endswith("/" + os.path.basename(SCREENSHOT)), image.text)
        width, height, _ = rgb(SCREENSHOT)
        self.assertEqual((image.get("width"), image.get("height")), (str(width), str(height)))
        with open(os.path.join(SOURCE, "debian", "changelog")) as changelog:
            self.assertEqual(re.match(r"ossaria \(([^)]+)\)", changelog.readline()).group(1), self.version,
                             "the newest Debian changelog entry is not the project's version")

    def start_installed(self, prefix, server=None):
        """The launcher installed under `prefix`, started on its own display
        with a fresh data folder, under a player's usual umask."""
        import harness
        install(prefix)
        harness.LAUNCHER = desktop_entry(os.path.join(prefix, DESKTOP_ENTRY))["Exec"]
        harness.require_tools()
        display = harness.Display()
        self.addCleanup(display.stop)
        home = tempfile.mkdtemp(prefix="ossaria-installed-")
        self.addCleanup(shutil.rmtree, home, True)
        launcher = harness.Launcher(display, home)
        self.addCleanup(launcher.stop)
        previous = os.umask(0o022)
        try:
            launcher.start()
        finally:
            os.umask(previous)
        launcher.wait_setup_page()
        return display, launcher

    def test_screenshot_is_what_the_installed_launcher_shows(self):
        with tempfile.TemporaryDirectory() as prefix:
            display, launcher = self.start_installed(prefix)
            # Taken here, kept in the build: commit it to assets/screenshots/
            # when the setup page changes.
            taken = os.path.join(BUILD, "screenshots", os.path.basename(SCREENSHOT))
            os.makedirs(os.path.dirname(taken), exist_ok=True)
            display.screenshot(launcher.window, taken)
        width, height, pixels = rgb(taken)
        committed_width, committed_height, committed = rgb(SCREENSHOT)
        self.assertEqual((width, height), (committed_width, committed_height))
        # Fonts may render a little differently elsewhere; the page may not.
        differing = sum(1 for a, b in zip(pixels, committed) if abs(a - b) > 24)
        self.assertLess(differing, len(pixels) // 100,
                        f"{SCREENSHOT} no longer shows the setup page as it is: compare {taken}")

    def test_installed_launcher_names_its_window_and_keeps_its_data_private(self):
        import harness
        server = harness.Server({"/": "the game"})
        self.addCleanup(server.stop)
        with tempfile.TemporaryDirectory() as prefix:
            display, launcher = self.start_installed(prefix)
            # The desktop matches the window to the entry by its class.
            classes = display.run("xprop", "-id", str(launcher.window), "WM_CLASS", check=True).stdout
            self.assertEqual(re.findall(r'"([^"]*)"', classes), [APPLICATION_ID, APPLICATION_ID])
            self.assertEqual(desktop_entry(os.path.join(prefix, DESKTOP_ENTRY))["StartupWMClass"], APPLICATION_ID)

            launcher.connect(server.origin)
            server.wait_for("/")
            harness.wait_until(launcher.saved, what="server.txt")
            self.assertEqual(launcher.saved(), server.origin.encode())
            # Made by the launcher under umask 022: the data folder and the
            # address are the player's alone; the parent is an ordinary one.
            self.assertEqual(oct(mode(launcher.folder)), oct(0o700))
            self.assertEqual(oct(mode(launcher.saved_path)), oct(0o600))
            self.assertEqual(oct(mode(os.path.dirname(launcher.folder))), oct(0o755))


def compiler_warnings(result):
    """The compiler's "file:line:column: warning:" lines of a build's output."""
    return re.findall(r"^\S+:\d+:\d+: warning: .*$", result.stdout + result.stderr, re.M)


def readme_commands():
    """The shell commands of the README's "Building from source" section, in order."""
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    section = re.search(r"^## Building from source\n(.*?)(?=^## )", text, re.M | re.S)
    if section is None:
        raise AssertionError("README.md has no section '## Building from source'")
    commands = []
    for block in re.findall(r"^```sh\n(.*?)^```", section.group(1), re.M | re.S):
        for line in block.replace("\\\n", " ").splitlines():
            line = line.split("  #", 1)[0].strip()
            if line and not line.startswith("#"):
                commands.append(line)
    return commands


def command(commands, pattern):
    """The one README command matching `pattern`."""
    found = [line for line in commands if re.match(pattern, line)]
    if len(found) != 1:
        raise AssertionError(f"README: expected one command matching {pattern!r}, found {found}")
    return found[0]


def setup_debian_packages(job):
    with open(os.path.join(SOURCE, "scripts", "setup-debian")) as script:
        return re.search(rf"^\s*{job}\) echo (.*?) ;;$", script.read(), re.M).group(1).split()


def tracked_copy(destination):
    """The tracked files as they are in the work tree: what a fresh clone of
    a commit of them holds, new files that were never added left out."""
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True, capture_output=True).stdout
    for name in listed.decode().split("\0"):
        path = os.path.join(SOURCE, name)
        if name and os.path.lexists(path):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(destination, name), follow_symlinks=False)


class FreshClone(InstalledLayout):
    @classmethod
    def setUpClass(cls):
        require_tools()
        cls.version = project_version()
        cls.commands = readme_commands()
        cls.root = tempfile.mkdtemp(prefix="ossaria-clone-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        os.chmod(cls.root, 0o755)
        # The player owns the clone and a home; dpkg-buildpackage writes
        # beside the clone, so the player owns its parent too.
        cls.player_dir = os.path.join(cls.root, "player")
        cls.clone = os.path.join(cls.player_dir, "ossaria")
        cls.home = os.path.join(cls.player_dir, "home")
        os.makedirs(cls.home)
        tracked_copy(cls.clone)
        cls.as_root = os.geteuid() == 0
        if cls.as_root:
            account = pwd.getpwnam(PLAYER)
            cls.player_ids = (account.pw_uid, account.pw_gid)
            for folder, _, names in os.walk(cls.player_dir):
                for name in [folder] + [os.path.join(folder, name) for name in names]:
                    os.lchown(name, *cls.player_ids)
        # The source package, from the clean clone, before anything is built in it.
        cls.run_as_player(["dpkg-source", "--build", "ossaria"], cwd=cls.player_dir)

    @classmethod
    def run_as_player(cls, arguments, cwd=None, env=None, script=False):
        """Runs a command (or a bash script) as the player, in the clone by default."""
        if script:
            arguments = ["bash", "-euo", "pipefail", "-c", arguments]
        if cls.as_root:
            uid, gid = cls.player_ids
            arguments = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"] + arguments
        environment = dict(os.environ, HOME=cls.home, LC_ALL="C.UTF-8")
        for name in ("DESTDIR", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "DEB_BUILD_OPTIONS", "DEB_BUILD_PROFILES",
                     "DEB_BUILD_MAINT_OPTIONS", "MAKEFLAGS"):
            environment.pop(name, None)
        environment.update(env or {})
        result = subprocess.run(arguments, cwd=cwd or cls.clone, env=environment, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"{arguments} failed ({result.returncode}):\n{result.stdout[-4000:]}\n"
                                 f"{result.stderr[-4000:]}")
        return result

    def test_build_from_source_as_the_readme_says(self):
        if not self.as_root:
            self.fail("this test installs as root, then as a player who is not: run it as root")
        # The packages it names are Debian's, the ones the project's own
        # script installs for a build.
        packages = command(self.commands, r"sudo apt install ").split()[3:]
        self.assertEqual(sorted(packages), sorted(setup_debian_packages("build")))
        missing = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Package}\n"] + packages,
                                 capture_output=True, text=True).stdout
        self.assertEqual([line for line in missing.splitlines() if "install ok installed" not in line], [])

        # Configured with the hardening hint, as a player who is not root.
        hint = [line for line in self.commands if line.startswith("export ")]
        self.assertTrue(hint, "README: no hardening hint (export ...)")
        configure = command(self.commands, r"cmake -S \. -B build ")
        self.assertIn("-DOSSARIA_TESTS=OFF", configure)
        built = self.run_as_player("\n".join(hint + [configure, command(self.commands, r"cmake --build build( |$)")]),
                                   script=True)
        # The test command's only Release build: its warnings fail here,
        # though the packager's build itself never stops on them.
        self.assertEqual(compiler_warnings(built), [])
        # The hint's flags reach the compiler and the linker, which CPPFLAGS
        # alone would not.
        with open(os.path.join(self.clone, "build", "CMakeCache.txt")) as cache:
            flags = re.search(r"^CMAKE_CXX_FLAGS:STRING=(.*)$", cache.read(), re.M).group(1)
        self.assertIn("-D_FORTIFY_SOURCE=", flags)
        dynamic = subprocess.run(["readelf", "-d", os.path.join(self.clone, "build", "ossaria")], check=True,
                                 capture_output=True, text=True).stdout
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")

        # Root installs first (to the default prefix, staged here) ...
        root_install = command(self.commands, r"sudo cmake --install build$")
        staged_root = os.path.join(self.root, "root-stage")
        subprocess.run(root_install.split()[1:], cwd=self.clone, check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=staged_root))
        self.check_installed(staged_root + "/usr/local", "/usr/local/games/ossaria", staged_root)

        # ... then the player installs into their own folders, from the
        # same build tree, which root's install left writable to its owner.
        self.run_as_player(command(self.commands, r"cmake --install build --prefix ~/\.local$"), script=True)
        home_prefix = os.path.join(self.home, ".local")
        self.assertEqual(files_under(home_prefix), sorted(INSTALLED))
        self.check_installed(home_prefix, os.path.join(home_prefix, "games", "ossaria"))
        self.run_as_player(command(self.commands, r'DESTDIR="\$PWD/stage" cmake --install build --prefix /usr$'),
                           script=True)
        self.check_installed(os.path.join(self.clone, "stage", "usr"), "/usr/games/ossaria",
                             os.path.join(self.clone, "stage"))
        owned_by_root = [path for path in files_under(os.path.join(self.clone, "build"))
                         if os.lstat(os.path.join(self.clone, "build", path)).st_uid == 0]
        self.assertEqual(owned_by_root, [], "root's install left files in the build tree")

    def test_debian_package(self):
        build = command(self.commands, r"dpkg-buildpackage ")
        self.assertEqual(build, "dpkg-buildpackage -us -uc -b")
        # Without the tests (the nocheck profile), on every core.
        built = self.run_as_player(build.split() + ["-Pnocheck"],
                                   env={"DEB_BUILD_OPTIONS": f"parallel={os.cpu_count()}"})
        log = built.stdout + built.stderr
        package = os.path.join(self.player_dir, f"ossaria_{self.version}_amd64.deb")
        changes = os.path.join(self.player_dir, f"ossaria_{self.version}_amd64.changes")
        self.check_package_fields(package)
        self.check_package_files(package)

        # Debian's hardening flags reach every compile and the link: CMake
        # ignores CPPFLAGS, which debhelper adds to CXXFLAGS for it.
        compiles = [line for line in log.splitlines() if re.search(r"/c\+\+ .* -c /?\S*src/", line)]
        self.assertTrue(compiles, "no compile command in the build log")
        for line in compiles:
            self.assertIn("-D_FORTIFY_SOURCE=2", line)
        self.assertIn("-DOSSARIA_TESTS=OFF", log, "the nocheck profile still configured the tests")
        self.assertEqual(compiler_warnings(built), [])

        lintian = subprocess.run(["lintian", "--info", "--display-level", ">=info"] +
                                 (["--allow-root"] if self.as_root else []) +
                                 [changes, os.path.join(self.player_dir, f"ossaria_{self.version}.dsc")],
                                 capture_output=True, text=True)
        print(lintian.stdout, end="", file=sys.stderr)
        # Nothing at all, not even a remark; the one override is explained
        # in debian/ossaria.lintian-overrides.
        self.assertEqual(re.findall(r"^[EWIX]: .*$", lintian.stdout, re.M), [], "lintian")
        self.assertEqual(lintian.returncode, 0, lintian.stderr)

    def check_package_fields(self, package):
        control = subprocess.run(["dpkg-deb", "--field", package], check=True, capture_output=True,
                                 text=True).stdout
        fields = dict(re.findall(r"^([\w-]+): (.*)$", control, re.M))
        for name, value in [("Package", "ossaria"), ("Version", self.version), ("Section", "games"),
                            ("Priority", "optional"),
                            ("Maintainer", "Ossaria developers <launcher@ossaria.invalid>")]:
            self.assertEqual(fields.get(name), value, name)
        # The library dependencies come off the binary.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libstdc++6"):
            self.assertIn(library, fields["Depends"])
        # H.264, AAC, AV1 and their Media Source and WebCodecs decoders.
        for plugins in ("gstreamer1.0-libav", "gstreamer1.0-plugins-bad"):
            self.assertIn(plugins, fields.get("Recommends", ""))
        description = control.split("Description: ", 1)[1].splitlines()
        self.assertEqual(description[0], "launcher for the Ossaria web game")
        self.assertGreater(len(description), 3, "no extended description")

    def check_package_files(self, package):
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "-x", package, unpacked], check=True)
            self.assertEqual(files_under(unpacked), sorted(
                ["usr/share/doc/ossaria/changelog.gz", "usr/share/doc/ossaria/copyright",
                 "usr/share/lintian/overrides/ossaria"] +
                ["usr/" + path.replace("man6/ossaria.6", "man6/ossaria.6.gz") for path in INSTALLED]))
            self.check_installed(os.path.join(unpacked, "usr"), "/usr/games/ossaria", unpacked)
            with open(os.path.join(unpacked, "usr", "share", "doc", "ossaria", "copyright")) as copyright_file:
                self.assertIn("There is no licence yet", copyright_file.read())


if __name__ == "__main__":
    unittest.main()
