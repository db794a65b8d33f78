"""The programs measured, and the variants they can run with."""
import os

from .settings import VARIANTS

# bench/, beside this package: the programs of other engines are there.
BENCH_FOLDER = os.path.dirname(os.path.dirname(__file__))


class Program:
    """A program and the environment it runs with: `kind[+VARIANT...]`."""

    def __init__(self, spec):
        self.name = spec
        self.kind, *extras = spec.split("+")
        if self.kind not in ("launcher", "floor", "chromium", "surf", "qtwebengine"):
            raise SystemExit(f"unknown program {self.kind!r} in {spec!r}")
        # QtWebEngine's Chromium, as chromium, won't start its sandbox as root.
        self.env = {"QTWEBENGINE_DISABLE_SANDBOX": "1"} if self.kind == "qtwebengine" and os.geteuid() == 0 else {}
        for extra in extras:
            if "=" in extra:
                self.env.update([extra.split("=", 1)])
            elif extra in VARIANTS:
                self.env.update(VARIANTS[extra])
            else:
                raise SystemExit(f"unknown variant {extra!r} in {spec!r}: {', '.join(VARIANTS)} or VARIABLE=VALUE")

    def command(self, build, home, url):
        if self.kind == "launcher":
            folder = os.path.join(home, "data", "ossaria")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "server.txt"), "w") as file:
                file.write(url.rstrip("/"))
            return [os.path.join(build, "ossaria")]
        if self.kind == "floor":
            return [os.path.join(build, "bench", "ossaria_floor"), url, os.path.join(home, "profile")]
        if self.kind == "chromium":
            # No GPU here: chromium's GPU process has nothing to use, and it
            # offers no WebGL context with or without this switch.
            return ["chromium", f"--app={url}", f"--user-data-dir={os.path.join(home, 'chromium')}",
                    "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--window-size=1280,800",
                    "--window-position=0,0"] + (["--no-sandbox"] if os.geteuid() == 0 else [])
        if self.kind == "qtwebengine":
            # The system's interpreter, which apt's PyQt5 is installed for.
            return ["/usr/bin/python3", os.path.join(BENCH_FOLDER, "qtwebengine_view.py"), url,
                    os.path.join(home, "profile")]
        return ["surf", url]


def parse_programs(text):
    programs = [Program(spec) for spec in text.split(",") if spec]
    if "floor" not in [p.name for p in programs]:
        raise SystemExit("--programs must hold floor: every figure is compared with it")
    return programs
