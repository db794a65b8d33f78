"""What the launcher's own cache folder (~/.cache/ossaria, in place of the
player's ~/.cache, which WebKit would bind whole into its sandbox) costs a
start: exec of the launcher to the game page's first request, and to the
page's "/ready" request once it has drawn text and started a sound (the
fonts and the media engine at work), in paired rounds on one display, the
modes' order shuffled in every round:

- "first": the first start after the change, the player's ~/.cache warm
  from an earlier version and ~/.cache/ossaria not there yet (a fresh copy
  of such a home every round);
- "later": every later start, ~/.cache/ossaria warm;
- "before" (with --before PROGRAM, an earlier build): that build's
  ordinary start, on ~/.cache warm.

Reports the medians and, against "later", the mean paired difference with
a 95 % bootstrap interval.
    PYTHONPATH=tests/support python3 bench/cache_first_start.py LAUNCHER [--before PROGRAM] [--rounds N]"""
import argparse
import http.server
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import processes
import xvfb

RESAMPLES = 4000
TIMEOUT_S = 30.0
PAGE = (b"<body style='font:20px serif'>game<script>"
        b"const audio = new AudioContext(); const tone = audio.createOscillator();"
        b"tone.connect(audio.destination); tone.start();"
        b"requestAnimationFrame(() => requestAnimationFrame(() => fetch('/ready')));</script>")


class Server:
    def __init__(self):
        self.seen = {}
        self.events = {path: threading.Event() for path in ("/", "/ready")}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path in owner.events and self.path not in owner.seen:
                    owner.seen[self.path] = time.monotonic()
                    owner.events[self.path].set()
                body = PAGE if self.path == "/" else b""
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        self.seen = {}
        for event in self.events.values():
            event.clear()


def make_home(path, origin):
    os.makedirs(os.path.join(path, "data", "ossaria"), exist_ok=True)
    with open(os.path.join(path, "data", "ossaria", "server.txt"), "w") as saved:
        saved.write(origin)
    return path


def one_start(program, home, server, display):
    server.reset()
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), LANG="C.UTF-8",
                      GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    for name in ("XDG_CACHE_HOME", "TMPDIR", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for path, event in server.events.items():
            if not event.wait(TIMEOUT_S):
                raise RuntimeError(f"{program}: no request for {path} within {TIMEOUT_S} s")
        return tuple((server.seen[path] - started) * 1000.0 for path in ("/", "/ready"))
    finally:
        processes.end(process, 10)


def interval(values, chooser):
    means = sorted(statistics.fmean(chooser.choices(values, k=len(values))) for _ in range(RESAMPLES))
    return statistics.fmean(values), means[int(RESAMPLES * 0.025)], means[int(RESAMPLES * 0.975) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("launcher")
    parser.add_argument("--before")
    parser.add_argument("--rounds", type=int, default=12)
    arguments = parser.parse_args()
    chooser = random.Random(35)
    top = tempfile.mkdtemp(prefix="ossaria-cache-bench-")
    server = Server()
    display = xvfb.Display(1920, 1200, 96)
    modes = ["first", "later"] + (["before"] if arguments.before else [])
    times = {mode: [] for mode in modes}
    try:
        # A player's home whose ~/.cache an earlier start filled (fontconfig, Mesa, GStreamer), the
        # launcher's folder in it left out.
        template = make_home(os.path.join(top, "template"), server.origin)
        one_start(arguments.before or arguments.launcher, template, server, display)
        shutil.rmtree(os.path.join(template, ".cache", "ossaria"), True)
        later = os.path.join(top, "later")
        shutil.copytree(template, later, symlinks=True)
        one_start(arguments.launcher, later, server, display)
        before = os.path.join(top, "before")
        shutil.copytree(template, before, symlinks=True)
        for round_number in range(arguments.rounds):
            order = list(modes)
            chooser.shuffle(order)
            for mode in order:
                if mode == "first":
                    home = os.path.join(top, "first")
                    shutil.rmtree(home, True)
                    shutil.copytree(template, home, symlinks=True)
                    times[mode].append(one_start(arguments.launcher, home, server, display))
                elif mode == "later":
                    times[mode].append(one_start(arguments.launcher, later, server, display))
                else:
                    times[mode].append(one_start(arguments.before, before, server, display))
            print(f"round {round_number + 1}: " + ", ".join(
                f"{m} {times[m][-1][0]:.0f}/{times[m][-1][1]:.0f} ms" for m in modes), flush=True)
    finally:
        display.stop()
        server.httpd.shutdown()
        shutil.rmtree(top, True)
    print()
    print(f"{arguments.rounds} paired rounds (ms): exec to the first request, and to the page's /ready")
    print()
    print("| mode | first request, median | against later, mean [95 %] | ready, median | against later, mean [95 %] |")
    print("|---|---|---|---|---|")
    for mode in modes:
        line = f"| {mode} |"
        for index in (0, 1):
            values = [t[index] for t in times[mode]]
            line += f" {statistics.median(values):.1f} |"
            if mode == "later":
                line += " |"
                continue
            differences = [a[index] - b[index] for a, b in zip(times[mode], times["later"])]
            mean, low, high = interval(differences, chooser)
            line += f" {mean:+.1f} [{low:+.1f}, {high:+.1f}] |"
        print(line)


if __name__ == "__main__":
    main()
